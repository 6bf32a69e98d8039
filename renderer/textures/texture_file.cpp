// Decoding DDS and PNG replacement files into textures with their uploads laid out for a direct
// copy: each mip at a multiple of 512 bytes, each row at a multiple of 256.
#include "renderer/textures/texture_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

// The image decoder's allocations on this thread, within an allowance that each file sets.
struct DecoderBudget {
    // Without a limit set by a PNG load, only malloc can refuse a request.
    size_t allowance = SIZE_MAX;
    // Counts the bytes asked for, without the block headers.
    size_t held = 0;
    size_t peak = 0;
};
// Each thread has its own counters, so decoding needs no lock, but a block must be freed on the
// thread that allocated it or both counts go wrong.
thread_local DecoderBudget decoderBudget;

// Each block starts with its size, so that a reallocation and a free know what they return.
constexpr size_t BlockHeader = 16;

void *budgetAllocate(size_t size) {
    DecoderBudget &b = decoderBudget;
    // The inner minimum keeps the subtraction from wrapping if more is held than allowed, and the
    // second test does the same for the header's addition. With 100 allowed and 80 held, a request
    // for 30 fails because only 20 remain.
    if (size > b.allowance - std::min(b.held, b.allowance) || size > SIZE_MAX - BlockHeader) return nullptr;
    auto *block = static_cast<uint8_t *>(std::malloc(size + BlockHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof(size));
    b.held += size;
    b.peak = std::max(b.peak, b.held);
    // The caller's pointer lies 16 bytes into the block, so it must go back through budgetFree or
    // budgetReallocate and not to std::free directly.
    return block + BlockHeader;
}

// Steps back to the header to learn how much to take off the count. Null is accepted, as with
// std::free.
void budgetFree(void *pointer) {
    if (pointer == nullptr) return;
    uint8_t *block = static_cast<uint8_t *>(pointer) - BlockHeader;
    size_t size;
    std::memcpy(&size, block, sizeof(size));
    decoderBudget.held -= size;
    std::free(block);
}

// Always moves to a new block, so the old and new sizes count against the allowance together for a
// moment and the peak includes both. On failure the old block stays valid and owned by the caller,
// as with realloc.
void *budgetReallocate(void *pointer, size_t size) {
    if (pointer == nullptr) return budgetAllocate(size);
    size_t old;
    std::memcpy(&old, static_cast<uint8_t *>(pointer) - BlockHeader, sizeof(old));
    void *fresh = budgetAllocate(size);
    if (fresh == nullptr) return nullptr;
    // The smaller size bounds the copy, whether the block grows or shrinks.
    std::memcpy(fresh, pointer, std::min(old, size));
    budgetFree(pointer);
    return fresh;
}

// The decoder copies zero bytes into a chunk buffer it has not made yet (when the first image
// data chunk is empty): a copy of nothing, but memcpy may not be handed a null pointer.
void *decoderCopy(void *destination, const void *source, size_t size) {
    return size != 0 ? std::memcpy(destination, source, size) : destination;
}

} // namespace
} // namespace Zaph

// This macro has to come after the standard headers and the helpers above, whose own std::memcpy
// calls it would otherwise rewrite. It is undefined right after the decoder, so the rest of the
// file copies directly.
#define memcpy(destination, source, size) Zaph::decoderCopy(destination, source, size)
// The three hooks belong together: pixels returned by the decoder also come from budgetAllocate,
// and stbi_image_free hands them to budgetFree.
#define STBI_MALLOC(size) Zaph::budgetAllocate(size)
#define STBI_REALLOC(pointer, size) Zaph::budgetReallocate(pointer, size)
#define STBI_FREE(pointer) Zaph::budgetFree(pointer)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// The decoder refuses a PNG with a side longer than this.
#define STBI_MAX_DIMENSIONS 16384
// The decoder's internal assertions compile to nothing in every build type.
#define STBI_ASSERT(x) ((void)0)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#undef memcpy
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace Zaph {

using tarnel::RenderFormat;

namespace {

// Reads byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The first letter lands in the lowest byte, matching what le32 reads from the file: "DXT1" is
// 0x31545844. Being constexpr, it can serve as a case label.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// DXGI format numbers used by the legacy pixel-format table.
enum Dxgi : uint32_t {
    R32G32B32A32_FLOAT = 2, R16G16B16A16_FLOAT = 10, R16G16B16A16_UNORM = 11, R16G16B16A16_SNORM = 13,
    R32G32_FLOAT = 16, R10G10B10A2_UNORM = 24, R8G8B8A8_UNORM = 28, R8G8B8A8_SNORM = 31, R16G16_FLOAT = 34,
    R16G16_UNORM = 35, R16G16_SNORM = 37, R32_FLOAT = 41, R8G8_UNORM = 49, R8G8_SNORM = 51, R16_FLOAT = 54,
    R16_UNORM = 56, R8_UNORM = 61, A8_UNORM = 65, R8G8_B8G8_UNORM = 68, G8R8_G8B8_UNORM = 69, BC1_UNORM = 71,
    BC2_UNORM = 74, BC3_UNORM = 77, BC4_UNORM = 80, BC4_SNORM = 81, BC5_UNORM = 83, BC5_SNORM = 84,
    B5G6R5_UNORM = 85, B5G5R5A1_UNORM = 86, B8G8R8A8_UNORM = 87, B8G8R8X8_UNORM = 88, YUY2 = 107,
    B4G4R4A4_UNORM = 115,
};

// The field order is that of the file's header, and decodeDDSHeader fills the struct by position,
// so the two must change together.
struct PixelFormat {
    uint32_t flags, fourCC, bits, r, g, b, a;
};

// Picks the DXGI number from the header's flag bits, testing the four-letter code first and the
// channel masks after it. Zero means no match. A number returned here is not yet a usable format:
// B5G6R5_UNORM (85), for one, has no entry in toRenderFormat, and setDDS then refuses the file.
uint32_t legacyFormat(const PixelFormat &pf) {
    if (pf.flags & 0x4) {
        // The code field holds either four letters or a small plain number, so both kinds are
        // cases of the same switch.
        switch (pf.fourCC) {
        case 23: return B5G6R5_UNORM;
        case 25: return B5G5R5A1_UNORM;
        case 26: return B4G4R4A4_UNORM;
        case 28: return R8_UNORM;
        case 31: return R10G10B10A2_UNORM;
        case 36: return R16G16B16A16_UNORM;
        case 110: return R16G16B16A16_SNORM;
        case 111: return R16_FLOAT;
        case 112: return R16G16_FLOAT;
        case 113: return R16G16B16A16_FLOAT;
        case 114: return R32_FLOAT;
        case 115: return R32G32_FLOAT;
        case 116: return R32G32B32A32_FLOAT;
        case fourCC('D', 'X', 'T', '1'): return BC1_UNORM;
        // DXT2 and DXT3 share a block layout and differ in whether colour is premultiplied by
        // alpha, which the result does not record. The same goes for DXT4 and DXT5.
        case fourCC('D', 'X', 'T', '2'):
        case fourCC('D', 'X', 'T', '3'): return BC2_UNORM;
        case fourCC('D', 'X', 'T', '4'):
        case fourCC('D', 'X', 'T', '5'): return BC3_UNORM;
        case fourCC('A', 'T', 'I', '1'):
        case fourCC('B', 'C', '4', 'U'): return BC4_UNORM;
        case fourCC('B', 'C', '4', 'S'): return BC4_SNORM;
        case fourCC('A', 'T', 'I', '2'):
        case fourCC('B', 'C', '5', 'U'): return BC5_UNORM;
        case fourCC('B', 'C', '5', 'S'): return BC5_SNORM;
        case fourCC('R', 'G', 'B', 'G'): return R8G8_B8G8_UNORM;
        case fourCC('G', 'R', 'G', 'B'): return G8R8_G8B8_UNORM;
        case fourCC('Y', 'U', 'Y', '2'): return YUY2;
        default: return 0;
        }
    }
    // All four masks must match exactly, so a file whose alpha mask differs from a listed set
    // falls through to the next test.
    auto masks = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return pf.r == r && pf.g == g && pf.b == b && pf.a == a; };
    if (pf.flags & 0x40) {
        if (pf.bits == 16) {
            if (masks(0x7C00, 0x3E0, 0x1F, 0x8000)) return B5G5R5A1_UNORM;
            if (masks(0xF800, 0x7E0, 0x1F, 0)) return B5G6R5_UNORM;
            if (masks(0xF00, 0xF0, 0xF, 0xF000)) return B4G4R4A4_UNORM;
        } else if (pf.bits == 24) {
            if (pf.r == 0xFF0000 && pf.g == 0xFF00 && pf.b == 0xFF) return B8G8R8X8_UNORM;
        } else if (pf.bits == 32) {
            if (masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return R8G8B8A8_UNORM;
            if (masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return B8G8R8A8_UNORM;
            // The same colour masks as the line before, told apart by the absent alpha mask. This
            // format too is missing from toRenderFormat.
            if (masks(0xFF0000, 0xFF00, 0xFF, 0)) return B8G8R8X8_UNORM;
            if (masks(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return R10G10B10A2_UNORM;
            if (masks(0xFFFF, 0xFFFF0000, 0, 0)) return R16G16_UNORM;
            if (masks(0xFFFFFFFF, 0, 0, 0)) return R32_FLOAT;
        }
        return 0;
    }
    if (pf.flags & 0x20000) {
        if (pf.bits == 8 && masks(0xFF, 0, 0, 0)) return R8_UNORM;
        // The masks decide the layout here: 0xFF with 0xFF00 spans two bytes, so a header that
        // states 8 bits is still read as 16 bits per texel.
        if ((pf.bits == 8 || pf.bits == 16) && masks(0xFF, 0, 0, 0xFF00)) return R8G8_UNORM;
        if (pf.bits == 16 && masks(0xFFFF, 0, 0, 0)) return R16_UNORM;
        return 0;
    }
    if (pf.flags & 0x2) {
        // Alpha-only files are judged by bit count alone; their masks are not looked at.
        return pf.bits == 8 ? uint32_t(A8_UNORM) : 0u;
    }
    if (pf.flags & 0x80000) {
        if (pf.bits == 32 && masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return R8G8B8A8_SNORM;
        if (pf.bits == 32 && masks(0xFFFF, 0xFFFF0000, 0, 0)) return R16G16_SNORM;
        if (pf.bits == 16 && masks(0xFF, 0xFF00, 0, 0)) return R8G8_SNORM;
    }
    return 0;
}

// DXGI's sRGB variants. Of these, 29, 91 and 93 have no entry in toRenderFormat, so they are
// flagged here but not loaded by setDDS.
bool isSRGB(uint32_t f) { return f == 29 || f == 72 || f == 75 || f == 78 || f == 91 || f == 93 || f == 99; }

// Divides instead of masking, so the alignment may be any nonzero number, not just a power of two:
// 700 at 512 becomes 1024.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
uint64_t divideUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Returns whatever the pool or device gives, null included, and callers must check it. The caller
// must not hold uploadMappingMutex, which is taken here and is not recursive. When a pool mutex is
// given it is taken second, and code needing both must keep that order.
std::unique_ptr<tarnel::RenderBuffer> makeUploadBuffer(tarnel::RenderDevice *device, uint64_t size,
                                                      tarnel::RenderPool *pool, std::mutex *poolMutex) {
    tarnel::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = tarnel::RenderHeapType::UPLOAD;
    // Making the buffer binds it to a shared memory block, which must not meet a map of that block.
    std::lock_guard<std::mutex> mapping(uploadMappingMutex());
    if (pool != nullptr) {
        // Declared outside the condition so that the lock lasts through the creation. A pool
        // passed without a mutex is used unlocked.
        std::unique_lock<std::mutex> lock;
        if (poolMutex != nullptr) lock = std::unique_lock<std::mutex>(*poolMutex);
        return pool->createBuffer(desc);
    }
    return device->createBuffer(desc);
}

// One line for a file whose texture or staging memory the device could not make.
void deviceRefused(uint64_t width, uint64_t height) {
    std::fprintf(stderr, "A replacement texture of %llux%llu could not be made on the device; its file is skipped.\n",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
}

} // namespace

// Gives bits per texel for plain formats and bits per whole 4 x 4 block for BC formats: 28 gives
// 32, while BC1 (71) gives 64 and BC3 (77) gives 128. Zero marks an unknown number, which setDDS
// refuses.
uint32_t dxgiBitsPerPixelOrBlock(uint32_t f) {
    if (f >= 1 && f <= 4) return 128;
    if (f >= 5 && f <= 8) return 96;
    if ((f >= 9 && f <= 22)) return 64;
    if (f >= 23 && f <= 47) return 32;
    if ((f >= 48 && f <= 59) || f == 85 || f == 86 || f == 115) return 16;
    if (f >= 60 && f <= 65) return 8;
    if (f == 66) return 1;
    if (f == 67 || f == 68 || f == 69 || (f >= 87 && f <= 93)) return 32;
    if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) return 64;
    if ((f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) return 128;
    if (f == 107) return 32; // YUY2: one 32-bit pair per two texels, counted per texel pair
    return 0;
}

void dxgiBlockSize(uint32_t f, uint32_t &blockWidth, uint32_t &blockHeight) {
    // Every BC code, the typeless ones included, is laid out in 4 x 4 blocks.
    if ((f >= 70 && f <= 84) || (f >= 94 && f <= 99) || (f >= 133 && f <= 135)) {
        blockWidth = blockHeight = 4;
    } else if (f >= 137 && f <= 139) {
        // These larger blocks, like 133 to 135 above, have a shape here but no bit count in
        // dxgiBitsPerPixelOrBlock, so setDDS does not load them.
        blockWidth = 5;
        blockHeight = 4;
    } else if (f >= 141 && f <= 143) {
        blockWidth = blockHeight = 5;
    } else {
        // Unknown numbers also get 1 x 1, which keeps the later divisions by block size away from
        // zero.
        blockWidth = blockHeight = 1;
    }
}

RenderFormat toRenderFormat(uint32_t f) {
    // DXGI formats with a render format of the same layout, in DXGI order.
    static const struct {
        uint32_t dxgi;
        RenderFormat format;
    } table[] = {
        {1, RenderFormat::R32G32B32A32_TYPELESS}, {2, RenderFormat::R32G32B32A32_FLOAT},
        {3, RenderFormat::R32G32B32A32_UINT},     {4, RenderFormat::R32G32B32A32_SINT},
        {5, RenderFormat::R32G32B32_TYPELESS},    {6, RenderFormat::R32G32B32_FLOAT},
        {7, RenderFormat::R32G32B32_UINT},        {8, RenderFormat::R32G32B32_SINT},
        {9, RenderFormat::R16G16B16A16_TYPELESS}, {10, RenderFormat::R16G16B16A16_FLOAT},
        {11, RenderFormat::R16G16B16A16_UNORM},   {12, RenderFormat::R16G16B16A16_UINT},
        {13, RenderFormat::R16G16B16A16_SNORM},   {14, RenderFormat::R16G16B16A16_SINT},
        {15, RenderFormat::R32G32_TYPELESS},      {16, RenderFormat::R32G32_FLOAT},
        {17, RenderFormat::R32G32_UINT},          {18, RenderFormat::R32G32_SINT},
        {27, RenderFormat::R8G8B8A8_TYPELESS},    {28, RenderFormat::R8G8B8A8_UNORM},
        {30, RenderFormat::R8G8B8A8_UINT},        {31, RenderFormat::R8G8B8A8_SNORM},
        {32, RenderFormat::R8G8B8A8_SINT},        {33, RenderFormat::R16G16_TYPELESS},
        {34, RenderFormat::R16G16_FLOAT},         {35, RenderFormat::R16G16_UNORM},
        {36, RenderFormat::R16G16_UINT},          {37, RenderFormat::R16G16_SNORM},
        {38, RenderFormat::R16G16_SINT},          {39, RenderFormat::R32_TYPELESS},
        {40, RenderFormat::D32_FLOAT},            {41, RenderFormat::R32_FLOAT},
        {42, RenderFormat::R32_UINT},             {43, RenderFormat::R32_SINT},
        {48, RenderFormat::R8G8_TYPELESS},        {49, RenderFormat::R8G8_UNORM},
        {50, RenderFormat::R8G8_UINT},            {51, RenderFormat::R8G8_SNORM},
        {52, RenderFormat::R8G8_SINT},            {53, RenderFormat::R16_TYPELESS},
        {54, RenderFormat::R16_FLOAT},            {55, RenderFormat::D16_UNORM},
        {56, RenderFormat::R16_UNORM},            {57, RenderFormat::R16_UINT},
        {58, RenderFormat::R16_SNORM},            {59, RenderFormat::R16_SINT},
        {60, RenderFormat::R8_TYPELESS},          {61, RenderFormat::R8_UNORM},
        {62, RenderFormat::R8_UINT},              {63, RenderFormat::R8_SNORM},
        {64, RenderFormat::R8_SINT},              {70, RenderFormat::BC1_TYPELESS},
        {71, RenderFormat::BC1_UNORM},            {72, RenderFormat::BC1_UNORM_SRGB},
        {73, RenderFormat::BC2_TYPELESS},         {74, RenderFormat::BC2_UNORM},
        {75, RenderFormat::BC2_UNORM_SRGB},       {76, RenderFormat::BC3_TYPELESS},
        {77, RenderFormat::BC3_UNORM},            {78, RenderFormat::BC3_UNORM_SRGB},
        {79, RenderFormat::BC4_TYPELESS},         {80, RenderFormat::BC4_UNORM},
        {81, RenderFormat::BC4_SNORM},            {82, RenderFormat::BC5_TYPELESS},
        {83, RenderFormat::BC5_UNORM},            {84, RenderFormat::BC5_SNORM},
        {87, RenderFormat::B8G8R8A8_UNORM},       {94, RenderFormat::BC6H_TYPELESS},
        {95, RenderFormat::BC6H_UF16},            {96, RenderFormat::BC6H_SF16},
        {97, RenderFormat::BC7_TYPELESS},         {98, RenderFormat::BC7_UNORM},
        {99, RenderFormat::BC7_UNORM_SRGB},
    };
    for (const auto &entry : table) {
        if (entry.dxgi == f) return entry.format;
    }
    // Reached by numbers the table leaves out, zero from a failed legacyFormat among them.
    return RenderFormat::UNKNOWN;
}

// Depth formats are swapped for colour formats with the same texel size, so the file's bytes and
// the row layout computed from the DXGI number still fit.
RenderFormat sampledRenderFormat(uint32_t f) {
    const RenderFormat format = toRenderFormat(f);
    switch (format) {
    case RenderFormat::D32_FLOAT: return RenderFormat::R32_FLOAT;
    case RenderFormat::D16_UNORM: return RenderFormat::R16_UNORM;
    default: return format;
    }
}

// One mutex for the whole process, built on first use, which C++ makes thread-safe. It is not
// recursive, so each function here releases it before calling another that takes it.
std::mutex &uploadMappingMutex() {
    static std::mutex mutex;
    return mutex;
}

// Copies rows into a destination with padded rows and leaves the padding bytes as they were. The
// destination must hold destinationPitch * rows bytes.
void copyRows(uint8_t *destination, size_t destinationPitch, const uint8_t *source, size_t sourcePitch, size_t rows) {
    // Both callers in this file round the destination pitch up from the source pitch, so this
    // branch means equal pitches and one unbroken copy. A 64-texel RGBA row is 256 bytes and goes
    // this way; a 100-texel row has 400 bytes in a pitch of 512 and is copied row by row.
    if (sourcePitch >= destinationPitch) {
        std::memcpy(destination, source, destinationPitch * rows);
        return;
    }
    for (size_t row = 0; row < rows; row++) {
        std::memcpy(destination + row * destinationPitch, source + row * sourcePitch, sourcePitch);
    }
}

bool decodeDDSHeader(const uint8_t *bytes, size_t size, DDSDescriptor &d) {
    // 128 bytes are the 4-byte magic and the 124-byte header, which covers each fixed offset read
    // below except those of the DX10 extension.
    if (size < 128 || std::memcmp(bytes, "DDS ", 4) != 0) {
        return false;
    }
    d = DDSDescriptor();
    const uint32_t flags = le32(bytes + 8);
    // Zero in a size or count field is read as one, so later code can rely on at least one texel
    // and one mip.
    d.height = std::max(le32(bytes + 12), 1u);
    d.width = std::max(le32(bytes + 16), 1u);
    d.depth = std::max(le32(bytes + 24), 1u);
    d.mipCount = std::max(le32(bytes + 28), 1u);
    d.arraySize = 1;
    d.type = DDSDescriptor::Type::Texture2D;
    const PixelFormat pf{le32(bytes + 80), le32(bytes + 84), le32(bytes + 88), le32(bytes + 92),
                         le32(bytes + 96), le32(bytes + 100), le32(bytes + 104)};
    const uint32_t caps2 = le32(bytes + 112);
    const bool dx10 = (pf.flags & 0x4) != 0 && pf.fourCC == fourCC('D', 'X', '1', '0');
    if (dx10) {
        // The DX10 extension adds 20 bytes, from offset 128 to 147, and must be present before it
        // is read.
        if (size < 148) return false;
        d.format = le32(bytes + 128);
        const uint32_t dimension = le32(bytes + 132);
        const uint32_t misc = le32(bytes + 136);
        // Taken as stored. setDDS does not use it: it makes a single layer from the mips right
        // after the header.
        d.arraySize = le32(bytes + 140);
        switch (dimension) {
        case 2:
            d.type = DDSDescriptor::Type::Texture1D;
            d.depth = 1;
            break;
        case 3:
            d.depth = 1;
            d.type = (misc & 0x4) ? DDSDescriptor::Type::Cube : DDSDescriptor::Type::Texture2D;
            break;
        case 4:
            d.type = DDSDescriptor::Type::Texture3D;
            d.arraySize = 1;
            break;
        default: return false;
        }
    } else {
        d.format = legacyFormat(pf);
        // Without the extension, the kind of texture comes from flag bits. A volume is tested
        // first and so wins over a cube.
        if ((flags & 0x800000) || (caps2 & 0x200000)) {
            d.type = DDSDescriptor::Type::Texture3D;
        } else if (caps2 & 0x200) {
            // A cube must declare all six faces; a partial one is refused.
            if ((caps2 & 0xFC00) != 0xFC00) return false;
            d.type = DDSDescriptor::Type::Cube;
            d.depth = 1;
        }
    }
    dxgiBlockSize(d.format, d.blockWidth, d.blockHeight);
    d.bitsPerPixelOrBlock = dxgiBitsPerPixelOrBlock(d.format);
    d.compressed = d.blockWidth > 1;
    d.sRGB = isSRGB(d.format);
    const uint64_t blocksX = std::max<uint64_t>(divideUp(d.width, d.blockWidth), 1);
    // Sizes come straight from the file, so the products are taken in 64 bits and clamped rather
    // than cut off. A BC1 file 10 texels wide has 3 blocks of 64 bits, a row pitch of 24 bytes.
    d.rowPitch = uint32_t(std::min<uint64_t>(divideUp(uint64_t(d.bitsPerPixelOrBlock) * blocksX, 8), UINT32_MAX));
    d.slicePitch = uint32_t(std::min<uint64_t>(uint64_t(d.rowPitch) * d.height / d.blockHeight, UINT32_MAX));
    d.headerSize = dx10 ? 148 : 128;
    return true;
}

// Checks the header, plans where every mip lies in the file and in the staging buffer, and only
// then creates device objects. The copies are recorded, not run, so the caller must keep
// uploadBuffer alive until the command list has finished. False means no texture was made.
bool Texture::setDDS(tarnel::RenderDevice *device, tarnel::RenderCommandList *commandList, const uint8_t *bytes,
                     size_t size, std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer, tarnel::RenderPool *pool,
                     std::mutex *poolMutex) {
    DDSDescriptor d;
    if (!decodeDDSHeader(bytes, size, d)) return false;
    const RenderFormat renderFormat = sampledRenderFormat(d.format);
    // Only one- and two-dimensional files of a format the renderer can create, within the size
    // limit and with no more mips than the largest side allows. A one-dimensional texture is one
    // row of texels, never of blocks.
    if (renderFormat == RenderFormat::UNKNOWN || d.bitsPerPixelOrBlock == 0 ||
        (d.type != DDSDescriptor::Type::Texture1D && d.type != DDSDescriptor::Type::Texture2D)) {
        return false;
    }
    if (d.type == DDSDescriptor::Type::Texture1D && (d.height != 1 || d.blockWidth != 1 || d.blockHeight != 1)) {
        return false;
    }
    // Checked before the layout is computed, which keeps the sizes below well inside 64 bits.
    if (d.width > MaxTextureDimension || d.height > MaxTextureDimension) return false;
    // Counts the halvings until the longer side vanishes: 256 x 64 allows 9 mips, down from 256 to
    // 1.
    uint32_t maxMips = 1;
    while ((std::max(d.width, d.height) >> maxMips) != 0) maxMips++;
    // This also bounds the vector allocated below and the shifts by mip index, since the count
    // comes from the file.
    if (d.mipCount > maxMips) return false;

    const uint32_t bw = d.blockWidth, bh = d.blockHeight;
    // The texture is made in whole blocks, so a 10 x 6 BC file becomes a 12 x 8 texture.
    const uint64_t alignedWidth = alignUp(d.width, bw);
    const uint64_t alignedHeight = alignUp(d.height, bh);
    const uint64_t bitsPer = d.bitsPerPixelOrBlock;
    struct Mip {
        // The first four describe the padded staging layout; the last two describe the file, where
        // mips follow each other without gaps.
        uint64_t offset, rowBytes, rowPitch, rows, fileOffset, fileRows;
    };
    std::vector<Mip> mips(d.mipCount);
    uint64_t total = 0;
    uint64_t fileOffset = d.headerSize;
    for (uint32_t i = 0; i < d.mipCount; i++) {
        Mip &m = mips[i];
        total = alignUp(total, 512);
        m.offset = total;
        // Derived from the file's unrounded width, with one texel as the least. At 10 texels wide,
        // BC mips 0, 1 and 2 have 3, 2 and 1 blocks.
        const uint64_t blocksX = divideUp(std::max<uint64_t>(d.width >> i, 1), bw);
        m.rowBytes = divideUp(blocksX * bitsPer, 8);
        m.rowPitch = alignUp(m.rowBytes, 256);
        // The staging rows follow the rounded height and can outnumber the file's. A BC height of
        // 9 rounds to 12, so mip 1 needs 2 block rows here but the file holds only 1.
        m.rows = divideUp(std::max<uint64_t>(alignedHeight >> i, 1), bh);
        total += m.rowPitch * m.rows;
        m.fileRows = divideUp(std::max<uint64_t>(d.height >> i, 1), bh);
        m.fileOffset = fileOffset;
        // Uses the file's own row count without padding, so the final value is the number of bytes
        // the file must have.
        fileOffset += blocksX * m.fileRows * bitsPer / 8;
    }
    // The file must hold the header and every mip.
    if (fileOffset > size) return false;

    tarnel::RenderTextureDesc desc;
    desc.dimension = d.type == DDSDescriptor::Type::Texture1D ? tarnel::RenderTextureDimension::TEXTURE_1D
                                                             : tarnel::RenderTextureDimension::TEXTURE_2D;
    desc.width = uint32_t(alignedWidth);
    desc.height = uint32_t(alignedHeight);
    desc.depth = 1;
    desc.mipLevels = d.mipCount;
    desc.arraySize = 1;
    desc.format = renderFormat;
    desc.flags = tarnel::RenderTextureFlag::NONE;
    {
        // Binding its memory must not meet a map of the same block on another thread.
        std::lock_guard<std::mutex> mapping(uploadMappingMutex());
        texture = device->createTexture(desc);
    }
    // On this path the size, format and mip count members keep their previous values.
    if (texture == nullptr) {
        deviceRefused(d.width, d.height);
        return false;
    }
    // Users of the texture see the block-rounded size, not the one in the file's header.
    width = uint32_t(alignedWidth);
    height = uint32_t(alignedHeight);
    mipmaps = d.mipCount;
    format = renderFormat;
    // Counts the staging layout with its padding, not what the device reserved.
    memorySize = total;

    // Called between the two locked scopes because it takes the same mutex itself.
    uploadBuffer = makeUploadBuffer(device, total, pool, poolMutex);
    {
        std::lock_guard<std::mutex> mapping(uploadMappingMutex());
        uint8_t *mapped = uploadBuffer != nullptr ? static_cast<uint8_t *>(uploadBuffer->map()) : nullptr;
        if (mapped == nullptr) {
            deviceRefused(d.width, d.height);
            // Both objects go, so a failure leaves neither a texture without contents nor a stray
            // staging buffer.
            texture.reset();
            uploadBuffer.reset();
            return false;
        }
        // Clears the row padding, the gaps between mips and the block rows the file does not have,
        // so that no earlier memory contents reach the texture.
        std::memset(mapped, 0, size_t(total));
        for (const Mip &m : mips) {
            // The smaller row count keeps the read inside the mip's part of the file.
            copyRows(mapped + m.offset, size_t(m.rowPitch), bytes + m.fileOffset, size_t(m.rowBytes),
                     size_t(std::min(m.rows, m.fileRows)));
        }
        uploadBuffer->unmap();
    }

    // The texture must be in the copy layout before the copies below. It is left there, and no
    // transition for sampling is recorded here.
    tarnel::RenderTextureBarrier toCopy[] = {{texture.get(), tarnel::RenderTextureLayout::COPY_DEST}};
    commandList->barriers(tarnel::RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
    // For block formats this is the size of a block. The minimum of one guards the division that
    // follows.
    const uint64_t bytesPer = std::max<uint64_t>(bitsPer / 8, 1);
    for (uint32_t j = 0; j < d.mipCount; j++) {
        const Mip &m = mips[j];
        // The footprint's row width is given in texels, so the pitch is converted back through
        // blocks. A BC1 row of 24 bytes is padded to 256, which is 32 blocks or 128 texels.
        const uint32_t rowWidth = uint32_t(bw * divideUp(m.rowPitch, bytesPer));
        commandList->copyTextureRegion(
            tarnel::RenderTextureCopyLocation::Subresource(texture.get(), j),
            tarnel::RenderTextureCopyLocation::PlacedFootprint(
                uploadBuffer.get(), renderFormat, uint32_t(std::max<uint64_t>(alignedWidth >> j, 1)),
                uint32_t(std::max<uint64_t>(alignedHeight >> j, 1)), 1, rowWidth, m.offset));
    }
    return true;
}

// Uploads one mip of four-byte texels. It returns nothing; success shows in a non-null texture
// member. After a failure the size and format members are still set, so they say nothing about the
// outcome. As with setDDS, uploadBuffer must outlive the recorded copy.
void Texture::setRGBA32(tarnel::RenderDevice *device, tarnel::RenderCommandList *commandList, const uint8_t *pixels,
                        size_t byteCount, uint32_t width_, uint32_t height_, uint32_t rowPitch,
                        std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer, tarnel::RenderPool *pool,
                        std::mutex *poolMutex) {
    format = RenderFormat::R8G8B8A8_UNORM;
    width = width_;
    height = height_;
    mipmaps = 1;
    const tarnel::RenderTextureDesc desc =
        tarnel::RenderTextureDesc::Texture2D(width_, height_, RenderFormat::R8G8B8A8_UNORM);
    {
        // Binding its memory must not meet a map of the same block on another thread.
        std::lock_guard<std::mutex> mapping(uploadMappingMutex());
        texture = device->createTexture(desc);
    }
    // 100 texels are 400 bytes, padded to 512; the copy below then states a row width of 512 / 4 =
    // 128 texels.
    const uint64_t alignedPitch = alignUp(rowPitch, 256);
    memorySize = uint64_t(height_) * alignedPitch;
    // Skipped without a texture, which leaves a null buffer for the shared failure path below.
    uploadBuffer = texture != nullptr ? makeUploadBuffer(device, memorySize, pool, poolMutex) : nullptr;
    {
        std::lock_guard<std::mutex> mapping(uploadMappingMutex());
        uint8_t *mapped = uploadBuffer != nullptr ? static_cast<uint8_t *>(uploadBuffer->map()) : nullptr;
        // Without a texture or its staging memory there is no texture: callers see a null one.
        if (mapped == nullptr || byteCount < uint64_t(rowPitch) * height_) {
            // Input shorter than its rows also ends here, with the buffer already mapped, so it
            // has to be unmapped before release. Only a failed device object is reported.
            if (mapped != nullptr) uploadBuffer->unmap();
            if (mapped == nullptr) deviceRefused(width_, height_);
            texture.reset();
            uploadBuffer.reset();
            return;
        }
        // The row padding is not cleared here, but the copy covers only the image's width, so it
        // does not reach the texture.
        copyRows(mapped, size_t(alignedPitch), pixels, rowPitch, height_);
        uploadBuffer->unmap();
    }
    tarnel::RenderTextureBarrier toCopy[] = {{texture.get(), tarnel::RenderTextureLayout::COPY_DEST}};
    commandList->barriers(tarnel::RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
    commandList->copyTextureRegion(tarnel::RenderTextureCopyLocation::Subresource(texture.get()),
                                   tarnel::RenderTextureCopyLocation::PlacedFootprint(
                                       uploadBuffer.get(), format, width_, height_, 1, uint32_t(alignedPitch / 4), 0));
}

// Allows 64 times the original size along each side, but at least 2048 x 2048 texels and at most
// MaxReplacementTexels. A 32 x 32 original gives exactly 4194304, the lower bound; 64 x 32 gives
// twice that.
uint64_t replacementTexelLimit(uint32_t originalWidth, uint32_t originalHeight) {
    const uint64_t relative = uint64_t(originalWidth) * originalHeight * 64 * 64;
    return std::min(MaxReplacementTexels, std::max<uint64_t>(relative, 2048 * 2048));
}

// Both functions see the calling thread's counters only, so they must run on the thread that
// decodes.
size_t decoderBytesPeak() { return decoderBudget.peak; }
// Restarts from what is still held, not from zero, because live blocks remain part of any later
// peak.
void resetDecoderBytesPeak() { decoderBudget.peak = decoderBudget.held; }

namespace {

// One line for a file whose header declares more texels than a replacement may have.
bool withinTexelLimit(uint64_t width, uint64_t height, uint64_t maxTexels) {
    if (width * height <= maxTexels) return true;
    std::fprintf(stderr,
                 "A replacement texture of %llux%llu is larger than the %llu texels allowed; its file is skipped.\n",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                 static_cast<unsigned long long>(maxTexels));
    return false;
}

// The decoder's allowance for one PNG of at most `texels`: its compressed data, the filtered
// rows and the pixels in up to 16 bits per channel, and the 8-bit RGBA result.
size_t pngAllowance(size_t fileSize, uint64_t texels) {
    // A 1024 x 1024 image in a 2 MiB file gets 2 + 24 + 1 = 27 MiB.
    const uint64_t allowance = uint64_t(fileSize) + texels * 24 + (1u << 20);
    // Half the range leaves room for the caller to add the bytes already held without wrapping.
    return size_t(std::min<uint64_t>(allowance, SIZE_MAX / 2));
}

} // namespace

// Chooses the decoder by the leading bytes and returns null for any failure. The texel limit is
// applied from the header alone, before pixel memory or device objects exist. A returned texture
// has its contents once the command list has run.
std::unique_ptr<Texture> TextureCache::loadTextureFromBytes(tarnel::RenderDevice *device,
                                                            tarnel::RenderCommandList *commandList, const uint8_t *bytes,
                                                            size_t size, std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer,
                                                            tarnel::RenderPool *pool, std::mutex *poolMutex,
                                                            uint64_t maxTexels) {
    auto texture = std::make_unique<Texture>();
    if (size >= 4 && std::memcmp(bytes, "DDS ", 4) == 0) {
        DDSDescriptor d;
        // The header is decoded here for the limit and again inside setDDS, which does its own
        // checks.
        if (!decodeDDSHeader(bytes, size, d)) return nullptr;
        if (!withinTexelLimit(d.width, d.height, maxTexels)) return nullptr;
        if (texture->setDDS(device, commandList, bytes, size, uploadBuffer, pool, poolMutex)) return texture;
        return nullptr;
    }
    // The decoder takes its length as an int, so larger files are refused instead of being cut
    // short by the cast.
    if (size >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G' && size <= INT32_MAX) {
        int w = 0, h = 0, channels = 0;
        // The size comes from the header, before anything is decoded.
        if (!stbi_info_from_memory(bytes, int(size), &w, &h, &channels)) return nullptr;
        if (!withinTexelLimit(uint64_t(w), uint64_t(h), maxTexels)) return nullptr;
        const size_t savedAllowance = decoderBudget.allowance;
        // The allowance is a ceiling on the total held, so it starts from what this thread already
        // holds.
        decoderBudget.allowance = decoderBudget.held + pngAllowance(size, uint64_t(w) * uint64_t(h));
        // The last argument asks for four channels whatever the file has, which is why the sizes
        // below use w * 4 and not the reported channel count.
        stbi_uc *pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &channels, 4);
        // Restored before the result is looked at, so a failed decode does not leave the thread
        // limited.
        decoderBudget.allowance = savedAllowance;
        if (pixels == nullptr) return nullptr;
        texture->setRGBA32(device, commandList, pixels, size_t(w) * 4 * size_t(h), uint32_t(w), uint32_t(h),
                           uint32_t(w) * 4, uploadBuffer, pool, poolMutex);
        // The pixels are already in the staging buffer, or the upload failed; either way this copy
        // is finished with.
        stbi_image_free(pixels);
        // The only sign of failure that setRGBA32 gives.
        if (texture->texture == nullptr) return nullptr;
        return texture;
    }
    // Files with any other leading bytes, and those under four bytes, end here.
    return nullptr;
}

} // namespace Zaph
