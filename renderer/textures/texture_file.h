// Replacement texture files: the DDS header reader, DXGI formats as render formats, and the row
// copies that lay file data out for a direct copy into a texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "rhi/render_interface.h"

namespace Zaph {

// The largest texture side the renderer creates; larger files are refused.
constexpr uint32_t MaxTextureDimension = 16384;

// The most texels (of the first mip) a replacement file may decode to, whatever it replaces.
constexpr uint64_t MaxReplacementTexels = 8192ull * 8192;
// The most texels a replacement of a width x height texture may have: 64 times each side (and
// 2048 x 2048 however small the original), within MaxReplacementTexels.
uint64_t replacementTexelLimit(uint32_t originalWidth, uint32_t originalHeight);

// Bytes the image decoder holds on this thread now, and the most it held since the last reset.
// Its allocations are refused beyond an allowance set for each file.
size_t decoderBytesPeak();
void resetDecoderBytesPeak();

struct DDSDescriptor {
    enum class Type : uint32_t { Texture1D, Texture2D, Texture3D, Cube };
    uint32_t format = 0; // DXGI format; 0 when not recognised
    Type type = Type::Texture2D;
    uint32_t width = 0, height = 0, depth = 0, mipCount = 0, arraySize = 0;
    uint32_t rowPitch = 0, slicePitch = 0;
    uint32_t bitsPerPixelOrBlock = 0;
    uint32_t blockWidth = 1, blockHeight = 1;
    bool compressed = false;
    bool sRGB = false;
    uint32_t headerSize = 0; // 148 with the DX10 extension, else 128
};

// Reads the DDS header (and its DX10 extension) of the file bytes; false when they do not hold one.
bool decodeDDSHeader(const uint8_t *bytes, size_t size, DDSDescriptor &descriptor);
// The render format of a DXGI format with the same layout, or UNKNOWN.
tarnel::RenderFormat toRenderFormat(uint32_t dxgiFormat);
// The format a texture of file data is made in: toRenderFormat, but a depth format (which no
// sampled texture may have) becomes the colour format of the same layout.
tarnel::RenderFormat sampledRenderFormat(uint32_t dxgiFormat);
// Texel or block bits of a DXGI format (0 when unknown).
uint32_t dxgiBitsPerPixelOrBlock(uint32_t dxgiFormat);
void dxgiBlockSize(uint32_t dxgiFormat, uint32_t &blockWidth, uint32_t &blockHeight);
// Held around every map and unmap of a texture upload buffer: upload buffers share device
// memory blocks, and a block may not be mapped from two threads at once.
std::mutex &uploadMappingMutex();

void copyRows(uint8_t *destination, size_t destinationPitch, const uint8_t *source, size_t sourcePitch, size_t rows);

} // namespace Zaph
