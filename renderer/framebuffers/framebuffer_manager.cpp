/*
 * Keeps RDRAM, GPU textures and TMEM in step for the images a game draws. Framebuffers are keyed
 * by start address, and get() sets their shape for the current workload. For texture loads,
 * rectFromAddressRange turns an address range into a rectangle, findTileCopyId hands out a copy to
 * hold it, and tmemRanges notes which words it filled, so that findTileCopyForLoad can later match
 * a load against them. For CPU writes, detectRAMChanges compares hashes, and checkRAMChanges
 * uploads the changed images, counts differing pixels and either queues a write or lists the
 * framebuffer for discarding. Usage counts and copy reuse depend on the two workload resets.
 */
#include "renderer/framebuffers/framebuffer_manager.h"

#include <algorithm>

#include <xxhash.h>

#include "renderer/core/shader_library.h"

namespace Zaph {

namespace {

// Ranges are half-open, so neighbours that merely touch, such as [0, 16) and [16, 32), do not
// overlap.
bool rangesOverlap(uint32_t s0, uint32_t e0, uint32_t s1, uint32_t e1) { return s0 < e1 && s1 < e0; }

// The part of [address, address + length) inside the image, as a length from address.
uint32_t clippedLength(const RDRAM &rdram, uint32_t address, uint32_t length) {
    // The address test comes first because the subtraction below would wrap for an address past
    // the end.
    if (rdram.base() == nullptr || address >= rdram.size()) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(length, rdram.size() - address));
}

} // namespace

uint32_t Framebuffer::dominantDitherMode() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 4; i++) {
        if (ditherCounts[i] > ditherCounts[best]) {
            best = i;
        }
    }
    return best;
}

// Counts add up until resetWorkloadUsage zeroes them, so the dominant mode reflects what was added
// since that reset.
void Framebuffer::addDitherCounts(const int32_t counts[4]) {
    for (int i = 0; i < 4; i++) {
        ditherCounts[i] += counts[i];
    }
}

bool Framebuffer::rectFromAddressRange(uint32_t start, uint32_t end, uint32_t loadWidth, uint32_t rows,
                                       FramebufferTile &out) const {
    const uint32_t rowBytes = imageRowBytes();
    const uint32_t pixelBytes = bytesPerPixel();
    // 4-bit framebuffers (and empty rows) have no whole-byte pixels to map to.
    if (rowBytes == 0 || pixelBytes == 0) {
        return false;
    }
    // A range that begins before the image is moved forward by whole rows, which keeps its column.
    // With 640-byte rows, a start 256 bytes before the image skips one row and lands at offset
    // 384, column 192 for 16-bit pixels.
    if (start < address) {
        const uint64_t skip = (static_cast<uint64_t>(address - start) + rowBytes - 1) / rowBytes;
        const uint64_t advanced = static_cast<uint64_t>(start) + skip * rowBytes;
        if (advanced > UINT32_MAX) {
            return false;
        }
        start = static_cast<uint32_t>(advanced);
    }
    // A start equal to the end passes here and is treated as a request for at least one row
    // further down.
    if (start >= addressEnd || start > std::min(addressEnd, end)) {
        return false;
    }
    const uint32_t offset = start - address;
    // An offset inside a pixel has no column, for example an odd offset with 16-bit pixels.
    if (offset % pixelBytes != 0) {
        return false;
    }
    const uint32_t firstRow = offset / rowBytes;
    const uint32_t firstColumn = (offset % rowBytes) / pixelBytes;
    // Without a load width the rectangle runs to the right edge of the image.
    uint64_t right = firstColumn + (loadWidth != 0 ? loadWidth : (width > firstColumn ? width - firstColumn : 0));
    uint64_t bottom;
    const uint32_t length = end > start ? end - start : 0;
    if (rows != 0) {
        bottom = static_cast<uint64_t>(firstRow) + rows;
    } else {
        // With no row count, a range longer than one row is a rectangle only if it begins at
        // column 0; otherwise it would wrap round the right edge.
        if (length > rowBytes && firstColumn != 0) {
            return false;
        }
        // Partial rows are dropped but at least one row remains: 1500 bytes with 640-byte rows
        // give 2 rows, and 100 bytes give 1.
        bottom = static_cast<uint64_t>(firstRow) + std::max<uint32_t>(length / rowBytes, 1);
    }
    right = std::min<uint64_t>(right, width);
    bottom = std::min<uint64_t>(bottom, height);
    // The last row the range reaches.
    if (end > address) {
        // Exclusive row limit, rounded up so that a partly reached row counts: an end 700 bytes
        // into an image with 640-byte rows gives 2. It also caps an explicit row count that
        // reaches past the range.
        const uint64_t lastRow = (static_cast<uint64_t>(std::min(end, addressEnd)) - address + rowBytes - 1) / rowBytes;
        bottom = std::min(bottom, lastRow);
    }
    // Clipping can leave nothing, for instance when the start column is at or beyond the width,
    // and out is then left untouched.
    if (right <= firstColumn || bottom <= firstRow) {
        return false;
    }
    out = FramebufferTile{};
    out.address = address;
    out.siz = siz;
    out.format = format;
    out.left = firstColumn;
    out.top = firstRow;
    out.right = static_cast<uint32_t>(right);
    out.bottom = static_cast<uint32_t>(bottom);
    // This stays the unclipped row length of the load, so it can exceed right - left.
    // findTileCopyForLoad compares it with the texels per row of a later load.
    out.width = loadWidth != 0 ? loadWidth : out.right - out.left;
    out.ditherMode = dominantDitherMode();
    return true;
}

namespace {

// Each 32-bit word of the first `length` bytes byte-swapped (console order); bytes beyond
// `available` read as 0.
void swapWords(const uint8_t *source, uint64_t available, uint64_t length, std::vector<uint8_t> &out) {
    // The buffer grows and never shrinks here, so its size may exceed length and bytes past length
    // can be left from an earlier call.
    if (out.size() < length) {
        out.resize(length);
    }
    for (uint64_t i = 0; i < length; i++) {
        // XOR with 3 mirrors the position within its word: bytes 0, 1, 2, 3 come from 3, 2, 1, 0.
        // The bound is tested on the mirrored position, since that is the byte actually read.
        const uint64_t from = i ^ 3;
        out[i] = from < available ? source[from] : 0;
    }
}

} // namespace

// Takes its bytes from storage and not from live RDRAM, so the texture shows the image as it was
// saved for the pair, even if the CPU has written there since.
TemporaryTargetPool::PooledTexture *Framebuffer::uploadRAMToTexture(RenderWorker *worker, const RAMStorage &storage,
                                                                    TemporaryTargetPool &pool, int32_t kind,
                                                                    uint8_t textureFormat, uint32_t pairIndex,
                                                                    uint32_t firstRow, uint32_t rows,
                                                                    const ShaderLibrary &library) {
    const uint64_t rowBytes = imageRowBytes();
    const uint64_t start = uint64_t(address) + uint64_t(firstRow) * rowBytes;
    // Storage is looked up by 32-bit address, so a first row beyond that range must be refused
    // before the cast.
    if (start > UINT32_MAX) {
        return nullptr;
    }
    const RAMStorage::Entry *entry = storage.find(pairIndex, static_cast<uint32_t>(start));
    if (entry == nullptr) {
        return nullptr;
    }
    TemporaryTargetPool::PooledTexture &texture =
        pool.get(worker, kind == 2 ? TemporaryTargetPool::KindDepth : TemporaryTargetPool::KindColor, width, rows,
                 library.usesHDR);
    const uint64_t length = uint64_t(rows) * rowBytes;
    swapWords(storage.data(*entry), entry->length, length, staging);
    // The comparison is switched off, so the returned count carries no information and is ignored.
    converter.uploadRAM(worker, texture, width, rows, siz, textureFormat, staging.data(), true, library);
    return &texture;
}

// Reads live RDRAM and asks for a comparison, which makes the converter execute the worker's list
// and wait. Commands recorded on that list before this call will therefore have run when it
// returns.
uint32_t Framebuffer::uploadRAMAndCountChanges(RenderWorker *worker, TemporaryTargetPool::PooledTexture &texture,
                                               const RDRAM &rdram, uint32_t rows, uint8_t textureFormat,
                                               const ShaderLibrary &library) {
    const uint64_t length = uint64_t(rows) * imageRowBytes();
    byteSwapFromRAM(rdram, address, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)), staging);
    return converter.uploadRAM(worker, texture, width, rows, siz, textureFormat, staging.data(), false, library);
}

// The dither mode is taken from the counts at the time of recording, so they must be added before
// this call and not yet be reset.
void Framebuffer::copyTargetToReadback(RenderWorker *worker, RenderTarget &target, uint32_t readWidth,
                                       uint32_t firstRow, uint32_t endRow, uint8_t readFormat,
                                       uint32_t readbackCounter, const ShaderLibrary &library) {
    converter.readTarget(worker, target, readWidth, firstRow, endRow, siz, readFormat, dominantDitherMode(),
                         readbackCounter, library);
}

// The converter hands out readbacks in the order they were recorded. Calls must follow the order
// of copyTargetToReadback, with the same width and rows, after the GPU has finished the copies.
void Framebuffer::copyReadbackToRAM(const RDRAM &rdram, uint32_t readWidth, uint32_t firstRow, uint32_t endRow) {
    converter.copyReadbackToRAM(rdram, address, readWidth, siz, firstRow, endRow);
}

// The operations list is rebuilt, while addresses are appended to discarded, which the caller has
// to empty. Framebuffers are not erased here, so the pointers in changed stay valid throughout the
// loop.
void FramebufferManager::checkRAMChanges(RenderWorker *worker, const std::vector<Framebuffer *> &changed,
                                         TemporaryTargetPool &texturePool, const RDRAM &rdram, bool discard,
                                         std::vector<FramebufferOperation> &operations,
                                         std::vector<uint32_t> &discarded, const ShaderLibrary &library) {
    operations.clear();
    for (Framebuffer *fb : changed) {
        TemporaryTargetPool::PooledTexture &texture =
            texturePool.get(worker, fb->format == 5 ? TemporaryTargetPool::KindDepth : TemporaryTargetPool::KindColor,
                            fb->width, fb->height, library.usesHDR);
        const uint32_t pixels = fb->uploadRAMAndCountChanges(worker, texture, rdram, fb->height, fb->format, library);
        // The sum is formed in 64 bits and capped at INT32_MAX, because the changed bytes
        // accumulate over calls and could overflow the 32-bit field.
        const int64_t changedBytes = int64_t(fb->cpuChangedBytes) + int64_t(pixels) * fb->bytesPerPixel();
        fb->cpuChangedBytes = static_cast<int32_t>(std::min<int64_t>(changedBytes, INT32_MAX));
        // Multiplying by 4 avoids rounding a quarter. For a 320x240 16-bit image of 153600 bytes
        // the limit is 38400 bytes, or 19200 pixels. A framebuffer with ramBytes of 0 meets the
        // limit at once.
        if (discard && uint64_t(fb->cpuChangedBytes) * 4 >= uint64_t(fb->ramBytes)) {
            discarded.push_back(fb->address);
        } else {
            // The operation refers to the texture by id, so the pooled texture must not be
            // released before the operation has been performed.
            operations.push_back(FramebufferOperation::makeWriteChanges(fb->address, texture.id));
        }
    }
}

// Creates the entry on first use. The reference survives later insertions into the map, but not
// destroyFramebuffers for this address.
Framebuffer &FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    Framebuffer &fb = framebuffers[address];
    // Both flags must be worked out before the fields are overwritten below. They describe this
    // call alone, so a second call with the same shape clears them.
    fb.widthChanged = fb.width != width;
    fb.sizChanged = fb.siz != siz;
    uint32_t h = height;
    if (!fb.widthChanged && !fb.sizChanged) {
        // With an unchanged shape the height can only grow within a workload: after 240 rows, a
        // request for 120 keeps 240. A new width or pixel size makes the old row count
        // meaningless, so the requested height is taken as it is.
        h = std::max(height, fb.usedHeight);
    } else {
        fb.validRows = 0;
    }
    fb.usedHeight = h;
    fb.height = h;
    fb.siz = siz;
    fb.width = width;
    fb.address = address;
    // The end depends on the width and pixel size, so it is computed after both are stored.
    fb.addressEnd = address + h * fb.imageRowBytes();
    return fb;
}

Framebuffer *FramebufferManager::find(uint32_t address) {
    auto it = framebuffers.find(address);
    return it != framebuffers.end() ? &it->second : nullptr;
}

// Overlapping the range is enough; the framebuffer need not contain all of it. The highest change
// id wins, and on a tie the one visited last, in the map's unspecified order.
Framebuffer *FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
    Framebuffer *best = nullptr;
    for (auto &[address, fb] : framebuffers) {
        if (fb.overlaps(start, end) && (best == nullptr || fb.changeId >= best->changeId)) {
            best = &fb;
        }
    }
    return best;
}

// Addresses without a framebuffer are ignored. Pointers and references to the erased entries
// become dangling, including those collected by detectRAMChanges.
void FramebufferManager::destroyFramebuffers(const std::vector<uint32_t> &addresses) {
    for (uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

void FramebufferManager::markOverlapping(const Framebuffer &framebuffer, uint32_t start, uint32_t end) {
    for (auto &[address, fb] : framebuffers) {
        // The framebuffer is excluded by identity, as it would normally overlap its own range. The
        // flag stays set until clearChangeFlags.
        if (&fb != &framebuffer && fb.overlaps(start, end)) {
            fb.overlapped = 1;
        }
    }
}

uint64_t FramebufferManager::findTileCopyId(uint32_t width, uint32_t height) {
    // Sizes are rounded up to multiples of 32 so that similar requests can share a copy: 33
    // becomes 64, while 320 stays 320.
    const uint32_t w = (width + 31) & ~31u;
    const uint32_t h = (height + 31) & ~31u;
    for (auto &[id, copy] : tileCopies) {
        // A copy already handed out in this workload is skipped, since its contents may still be
        // needed. The allocated size must match exactly, so a larger idle copy is not used.
        if (copy.lastUseWorkload != workloadCounter && copy.allocatedWidth == w && copy.allocatedHeight == h) {
            copy.usedWidth = width;
            copy.usedHeight = height;
            copy.lastUseWorkload = workloadCounter;
            return id;
        }
    }
    // The map is ordered, so its last key is the highest id. Numbering starts at 1 because 0 means
    // no copy in TileCopyLoad.
    const uint64_t id = tileCopies.empty() ? 1 : tileCopies.rbegin()->first + 1;
    TileCopy &copy = tileCopies[id];
    copy.allocatedWidth = w;
    copy.allocatedHeight = h;
    copy.usedWidth = width;
    copy.usedHeight = height;
    copy.lastUseWorkload = workloadCounter;
    return id;
}

// The new ranges have a default tile and copy id, which the caller can fill in through out. Those
// pointers stay valid while the list changes, until eraseTileCopyRange removes the range itself.
// Older ranges on the same words are not removed here.
void FramebufferManager::insertTMEMRanges(uint32_t, uint32_t tmemWord, uint32_t wordCount, uint32_t mask, bool split,
                                          bool loadedInWorkload, std::vector<TMEMRange *> *out) {
    if (out != nullptr) {
        out->clear();
    }
    const uint32_t start = tmemWord & mask;
    auto add = [&](uint32_t s) {
        TMEMRange range;
        range.start = s;
        range.end = s + wordCount;
        range.loadedInWorkload = loadedInWorkload;
        // Newest goes first, because findTileCopyForLoad stops at the first range that fits.
        tmemRanges.push_front(range);
        if (out != nullptr) {
            out->push_back(&tmemRanges.front());
        }
    };
    add(start);
    if (split) {
        // A split load fills both halves of TMEM, and the second range describes the upper half,
        // 256 words on. In out it follows the lower one.
        add(start + 256);
    }
}

// Clears the words from the list, trimming or splitting ranges that are partly covered. A cut
// range loses its tile, which described the whole of it, but keeps its loadedInWorkload flag for
// the words that remain.
void FramebufferManager::eraseTileCopyRange(uint32_t start, uint32_t size, uint32_t mask) {
    start &= mask;
    uint64_t end = static_cast<uint64_t>(start) + size;
    const uint64_t limit = static_cast<uint64_t>(mask) + 1;
    // With a mask of 511, start 500 and size 20 end at 520: the recursive call clears [500, 512)
    // and the code below clears [0, 8). The recursive call ends exactly at the limit, so it does
    // not recurse again.
    if (end > limit) {
        // The part up to the wrap, then the rest from word 0 (never past where this range began).
        eraseTileCopyRange(start, static_cast<uint32_t>(limit - start), mask);
        const uint64_t rest = std::min<uint64_t>(end - limit, start);
        start = 0;
        end = rest;
        if (end == 0) {
            return;
        }
    }
    const uint32_t e = static_cast<uint32_t>(end);
    for (auto it = tmemRanges.begin(); it != tmemRanges.end();) {
        TMEMRange &r = *it;
        if (!rangesOverlap(r.start, r.end, start, e)) {
            ++it;
            continue;
        }
        if (start <= r.start && e >= r.end) {
            it = tmemRanges.erase(it);
            continue;
        }
        if (start <= r.start) {
            r.start = e;
            r.tile = FramebufferTile{};
        } else if (e >= r.end) {
            r.end = start;
            r.tile = FramebufferTile{};
        } else {
            // Erasing from the middle leaves two pieces: [0, 100) without [20, 40) becomes [0, 20)
            // and [40, 100). The tail is copied before the range is shortened, and is inserted in
            // front of it, so the loop does not visit it.
            TMEMRange tail = r;
            tail.start = e;
            tail.tile = FramebufferTile{};
            r.end = start;
            r.tile = FramebufferTile{};
            tmemRanges.insert(it, tail);
        }
        ++it;
    }
}

// Picks the newest range with a valid tile that holds the whole load, then checks whether its
// texels can serve the requested size and format. If that range does not suit, older ones are not
// tried, as their bytes have been superseded. A false result can still come with
// loadedFromWorkload set.
bool FramebufferManager::findTileCopyForLoad(TileCopyLoad &out, uint32_t start, uint32_t end, uint32_t rowTexels,
                                             uint8_t siz, uint8_t fmt, bool tlut, uint32_t palette) const {
    out = TileCopyLoad{};
    const TMEMRange *decider = nullptr;
    for (const TMEMRange &r : tmemRanges) {
        // This is tested before the break, so the deciding range counts too, but older ranges
        // behind it do not.
        if (r.loadedInWorkload && rangesOverlap(r.start, r.end, start, end)) {
            out.loadedFromWorkload = true;
        }
        if (r.tile.valid() && r.start <= start && end <= r.end) {
            decider = &r;
            break;
        }
    }

    bool found = false;
    if (decider != nullptr) {
        const FramebufferTile &tile = decider->tile;
        const uint8_t a = tile.siz;
        uint32_t width = tile.right - tile.left;
        bool reinterpret;
        if (a == 2) {
            // For 16-bit copies, colour read as depth and depth read as colour are exempt from
            // reinterpretation, although the formats differ.
            const bool depthAsColor = siz == 2 && fmt == 0 && tile.format == 5;
            const bool colorAsDepth = siz == 2 && fmt == 5 && tile.format == 0;
            reinterpret = fmt != tile.format && !depthAsColor && !colorAsDepth;
        } else if (a == 1) {
            reinterpret = true;
        } else {
            reinterpret = fmt != tile.format;
        }
        bool ok = true;
        const uint32_t w = tile.width;
        if (rowTexels != w) {
            // Smaller texels mean more of them per row: a 16-bit copy 64 wide matches an 8-bit
            // load of 128 texels, and the width doubles. The branch below is the reverse, where an
            // 8-bit copy 64 wide matches a 16-bit load of 32.
            if (siz < a) {
                const uint32_t factor = 1u << (a - siz);
                ok = static_cast<uint64_t>(rowTexels) == static_cast<uint64_t>(w) * factor;
                width *= factor;
            } else if (siz > a) {
                const uint32_t factor = 1u << (siz - a);
                ok = rowTexels == w / factor;
                width /= factor;
            } else {
                ok = false;
            }
            reinterpret = true;
        } else if (siz != a) {
            // The same texel count with another pixel size covers a different number of bytes per
            // row, so the copy cannot match.
            ok = false;
        }
        if (ok && siz == 3 && fmt == 0) {
            // 32-bit RGBA needs the upper half of the same copy.
            ok = false;
            for (const TMEMRange &r : tmemRanges) {
                if (&r != decider && r.tileCopyId == decider->tileCopyId && r.start <= start + 256 &&
                    end + 256 <= r.end) {
                    ok = true;
                    break;
                }
            }
        }
        if (ok) {
            found = true;
            out.id = decider->tileCopyId;
            out.width = width;
            out.height = tile.bottom - tile.top;
            out.rowTexels = rowTexels;
            // Size and format are those of the copy, not of the load, so that a reinterpretation
            // knows what it starts from.
            out.siz = a;
            out.format = tile.format;
            out.needsReinterpretation = reinterpret;
        }
    }

    // Without a usable copy the texture depends on TMEM bytes, and for a paletted load that
    // includes the palette. The words holding it are therefore checked for loads from this
    // workload as well.
    if (!found && tlut) {
        uint32_t ps, pe;
        if (siz == 3 && fmt == 0) {
            ps = start + 256;
            pe = end + 256;
        } else if (siz == 1) {
            ps = 256;
            pe = 512;
        } else {
            // Each palette takes 16 words of the upper half: palette 3 occupies [304, 320).
            ps = 256 + 16 * palette;
            pe = 272 + 16 * palette;
        }
        for (const TMEMRange &r : tmemRanges) {
            if (r.loadedInWorkload && rangesOverlap(r.start, r.end, ps, pe)) {
                out.loadedFromWorkload = true;
            }
        }
    }
    return found;
}

void FramebufferManager::clearTMEMRangeFlags() {
    for (TMEMRange &r : tmemRanges) {
        r.loadedInWorkload = false;
    }
}

// Advancing the counter makes the existing tile copies available again to findTileCopyId without
// touching them. Pooled textures are released here, so operations that refer to them must be
// finished with first.
void FramebufferManager::resetForNextWorkload() {
    pool.releaseAll();
    reinterpretMap.clear();
    workloadCounter++;
}

// With usedHeight at 0, get() no longer holds on to the earlier height, and updateRAMHashes passes
// over the framebuffer until it is used again. The height and address range themselves stay.
void FramebufferManager::resetWorkloadUsage() {
    for (auto &[address, fb] : framebuffers) {
        fb.usedHeight = 0;
        std::fill(std::begin(fb.ditherCounts), std::end(fb.ditherCounts), 0);
    }
}

uint64_t hashRAM(const RDRAM &rdram, uint32_t address, uint32_t length) {
    const uint32_t n = clippedLength(rdram, address, length);
    // A range wholly outside RDRAM hashes as empty input, which gives the same value each time and
    // so shows no change once stored.
    return XXH3_64bits(n > 0 ? rdram.base() + address : nullptr, n);
}

void FramebufferManager::storeRAM(RAMStorage &storage, const RDRAM &rdram, uint32_t id) const {
    for (const auto &[address, fb] : framebuffers) {
        const uint32_t n = clippedLength(rdram, fb.address, fb.ramBytes);
        // An entry is added even when nothing lies inside RDRAM, with a null pointer and length 0.
        storage.add(id, fb.address, n > 0 ? rdram.base() + fb.address : nullptr, n);
    }
}

void FramebufferManager::detectRAMChanges(const RDRAM &rdram, std::vector<Framebuffer *> &out, bool store) {
    out.clear();
    for (auto &[address, fb] : framebuffers) {
        const uint64_t hash = hashRAM(rdram, fb.address, fb.ramBytes);
        if (hash != fb.ramHash) {
            out.push_back(&fb);
            // Without store the old hash is kept, so the same change is reported again by the next
            // call.
            if (store) {
                fb.ramHash = hash;
            }
        }
    }
}

void FramebufferManager::updateRAMHashes(const RDRAM &rdram) {
    for (auto &[address, fb] : framebuffers) {
        // Framebuffers not used in this workload keep their old hash, so a CPU write to them is
        // still noticed by detectRAMChanges.
        if (fb.usedHeight > 0 && fb.ramBytes > 0) {
            fb.ramHash = hashRAM(rdram, fb.address, fb.ramBytes);
        }
    }
}

void writeReadbackToRAM(const RDRAM &rdram, uint64_t destination, const uint8_t *source, uint64_t length) {
    if (rdram.base() == nullptr || destination >= rdram.size()) {
        return;
    }
    // Clipping comes before the split into words and tail, so the whole-word loop needs no bounds
    // test of its own.
    length = std::min<uint64_t>(length, rdram.size() - destination);
    uint8_t *dst = rdram.base() + destination;
    const uint64_t whole = length / 4;
    for (uint64_t i = 0; i < whole; i++) {
        const uint8_t *s = source + 4 * i;
        uint8_t *d = dst + 4 * i;
        d[0] = s[3];
        d[1] = s[2];
        d[2] = s[1];
        d[3] = s[0];
    }
    const uint64_t tail = length % 4;
    const uint64_t wordOffset = destination + 4 * whole;
    for (uint64_t i = 0; i < tail; i++) {
        // Position i ^ 3 of the word that holds the tail; a word cut by the image end loses those
        // bytes that fall outside.
        const uint64_t at = wordOffset + (i ^ 3);
        if (at < rdram.size()) {
            // With 6 bytes, one whole word is written, then source byte 4 goes to destination + 7
            // and byte 5 to destination + 6.
            rdram.base()[at] = source[4 * whole + i];
        }
    }
}

void byteSwapFromRAM(const RDRAM &rdram, uint32_t address, uint32_t length, std::vector<uint8_t> &out) {
    if (out.size() < length) {
        out.resize(length);
    }
    rdram.copyOut(address, out.data(), length);
    const uint32_t whole = length / 4;
    for (uint32_t i = 0; i < whole; i++) {
        // Two swaps reverse the word in place: 11 22 33 44 becomes 44 33 22 11.
        std::swap(out[4 * i], out[4 * i + 3]);
        std::swap(out[4 * i + 1], out[4 * i + 2]);
    }
    // A last partial word takes its bytes in console order from the word that holds them.
    for (uint32_t i = 4 * whole; i < length; i++) {
        out[i] = rdram.u8(static_cast<uint64_t>(address) + i);
    }
}

} // namespace Zaph
