// The texture pack fuzzing step.
#include "renderer/textures/fuzz/texture_pack_fuzz.h"

#include <exception>
#include <string_view>

#include "renderer/textures/low_mip_cache.h"
#include "renderer/textures/replacement_database.h"
#include "renderer/textures/texture_cache.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {

namespace {

// Files beyond this many texels are refused: fuzzing looks for faults, not for big allocations,
// and the decoder's allowance follows the limit.
constexpr uint64_t FuzzTexelLimit = 512 * 512;

// A database the reader rejects is a normal outcome and ends the step. Resolving and writing run
// outside the try, so an exception from them reaches the fuzzer.
void readDatabase(std::string_view text) {
    ReplacementDatabase database;
    try {
        database.readText(text);
    } catch (const std::exception &) {
        return;
    }
    // The empty path and a literal star exercise the ends of the wildcard matcher.
    for (const char *path : {"a.png", "ui/x.dds", "", "*"}) {
        database.resolveOperation(path, ReplacementOperation::Auto);
        database.resolveShift(path, ReplacementShift::Auto);
    }
    for (const ReplacementTexture &texture : database.textures) {
        database.getReplacement(ReplacementDatabase::stringToHash(texture.hashes.zaph));
        ReplacementDatabase::removeKnownExtension(texture.path);
    }
    nlohmann::json document;
    database.writeJson(document);
    document.dump(4);
}

void decodeFile(const uint8_t *data, size_t size) {
    // Declared first so that it is destroyed last, after the queue, list, buffers and textures
    // made from it.
    tarnel::testing::RecordingDevice device;
    auto queue = device.createCommandQueue(tarnel::RenderCommandListType::COPY);
    auto list = queue->createCommandList();
    std::unique_ptr<tarnel::RenderBuffer> upload;
    TextureCache::loadTextureFromBytes(&device, list.get(), data, size, upload, nullptr, nullptr, FuzzTexelLimit);
    std::unique_ptr<tarnel::RenderBuffer> lowMipUpload;
    // Starts empty, so no cache entry is skipped as already held.
    std::unordered_map<std::string, ReplacementMap::LowMipTexture> table;
    uint64_t total = 0;
    loadLowMipCache(&device, list.get(), data, size, lowMipUpload, table, total);
}

} // namespace

// Both readers get the same unmodified bytes, so one corpus can hold databases, texture files and
// low-mip caches.
void fuzzTexturePack(const uint8_t *data, size_t size) {
    readDatabase(std::string_view(reinterpret_cast<const char *>(data), size));
    decodeFile(data, size);
}

} // namespace Zaph
