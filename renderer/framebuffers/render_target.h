// GPU images standing for the game's RDRAM framebuffers at the chosen resolution, the manager that
// keys them by framebuffer, the cache of framebuffers made for pairs of them, the pool of scratch
// textures and the size maths of scaled targets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "renderer/core/descriptor_sets.h"
#include "renderer/math/vector.h"
#include "rhi/render_interface.h"

namespace Zaph {

class RenderWorker;
class ShaderLibrary;

// Identifies a target: hashed as its 16 bytes.
struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    uint32_t kind = 0; // 1 colour, 2 depth

    uint64_t hash() const;
};

static_assert(sizeof(RenderTargetKey) == 16);

// Recycled scratch textures for RDRAM uploads and conversions, by 32-rounded size.
class TemporaryTargetPool {
public:
    static constexpr uint32_t KindColor = 0;
    static constexpr uint32_t KindDepth = 1; // depth stored as colour

    struct PooledTexture {
        uint64_t id = 0;
        uint32_t kind = KindColor;
        uint32_t width = 0;
        uint32_t height = 0;
        bool inUse = false;
        std::unique_ptr<tarnel::RenderTexture> textureA; // colour format, or R32 float for depth
        std::unique_ptr<tarnel::RenderTexture> textureB; // R8 uint
        // Read set: bindings 1 and 2 (colour and depth inputs) both hold texture A, binding 3
        // texture B, in shader-read layout. Write set: bindings 0 and 1 hold texture A, binding 2
        // texture B, in general layout. Every binding a conversion shader uses is written.
        std::unique_ptr<PooledReadDescriptorSet> readSet;
        std::unique_ptr<PooledWriteDescriptorSet> writeSet;
    };

    PooledTexture &get(RenderWorker *worker, uint32_t kind, uint32_t width, uint32_t height, bool usesHDR);
    PooledTexture *find(uint64_t id);
    void release(uint64_t id);
    void releaseAll();
    size_t size() const { return textures.size(); }

    // A size rounded up to a multiple of 32; 0, and a size whose rounding overflows, give 32.
    static uint32_t roundSize(uint32_t value);

private:
    uint64_t nextId = 1;
    std::map<uint64_t, PooledTexture> textures;
};

class RenderTarget {
public:
    static constexpr uint32_t KindColor = 1;
    static constexpr uint32_t KindDepth = 2;

    std::unique_ptr<tarnel::RenderTexture> texture;
    std::unique_ptr<tarnel::RenderTexture> resolvedTexture;
    std::unique_ptr<tarnel::RenderTextureView> textureView;
    std::unique_ptr<tarnel::RenderTextureView> resolvedTextureView;
    std::unique_ptr<tarnel::RenderTexture> downsampledTexture;
    uint32_t downsampledFactor = 0;
    std::unique_ptr<tarnel::RenderTexture> dummyTexture;
    std::unique_ptr<tarnel::RenderFramebuffer> framebuffer;
    std::unique_ptr<tarnel::RenderFramebuffer> resolvedFramebuffer;
    tarnel::RenderMultisampling multisampling;
    tarnel::RenderFormat format = tarnel::RenderFormat::UNKNOWN;
    // Pass sets, made on first use: the source of colour/depth copies, the resolve source, the
    // downsample (input and output), and the two the framebuffer operations use (tile-copy source,
    // readback source).
    std::unique_ptr<TextureDescriptorSet> copySourceSet;
    std::unique_ptr<TextureDescriptorSet> resolveSet;
    std::unique_ptr<TextureImageDescriptorSet> downsampleSet;
    std::unique_ptr<TextureDescriptorSet> textureSet;
    std::unique_ptr<FbWriteInputDescriptorSet> readbackSet;
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t changeCounter = 0;
    uint32_t kind = KindColor;
    Float4 resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    int32_t misalignX = 0;
    uint32_t invMisalignX = 0;
    bool dirty = false;
    const bool usesHDR;

    RenderTarget(uint32_t address, uint32_t kind, const tarnel::RenderMultisampling &multisampling, bool usesHDR);
    ~RenderTarget();
    RenderTarget(const RenderTarget &) = delete;
    RenderTarget &operator=(const RenderTarget &) = delete;

    static tarnel::RenderFormat colorBufferFormat(bool usesHDR) {
        return usesHDR ? tarnel::RenderFormat::R16G16B16A16_UNORM : tarnel::RenderFormat::R8G8B8A8_UNORM;
    }
    static tarnel::RenderFormat depthBufferFormat() { return tarnel::RenderFormat::D32_FLOAT; }

    bool isEmpty() const { return texture == nullptr; }
    void markDirty() { dirty = true; }

    // Grows the images (a size of 0 counts as 1); returns false when they are already large enough.
    // A target never shrinks; growing loses the contents and raises changeCounter.
    bool resize(RenderWorker *worker, uint32_t width, uint32_t height);
    void setupColor(RenderWorker *worker, uint32_t width, uint32_t height);
    void setupDepth(RenderWorker *worker, uint32_t width, uint32_t height);
    // The colour image paired with a depth image in its framebuffer, made on first need.
    void setupDummy(RenderWorker *worker);

    void clearColorTarget(RenderWorker *worker);
    void clearDepthTarget(RenderWorker *worker);
    // Resolves a drawn multisampled colour image into the single-sample one with the device's
    // resolve; nothing when the image is single-sample or clean.
    void resolveWithHardware(RenderWorker *worker);
    // The same, with the library's choice between the device resolve and its averaging pass.
    void resolve(RenderWorker *worker, const ShaderLibrary &library);
    // Draws a pooled texture of converted RDRAM contents (width x height pixels from firstRow).
    void copyFromRAM(RenderWorker *worker, TemporaryTargetPool::PooledTexture &pooled, uint32_t width,
                     uint32_t height, uint32_t firstRow, const ShaderLibrary &library);
    // Colour from a depth source or depth from a colour source, over the rectangle.
    void copyFromTarget(RenderWorker *worker, RenderTarget &source, uint32_t left, uint32_t top, uint32_t width,
                        uint32_t height, const ShaderLibrary &library);
    // Receives the single-sample image of a multisampled source of the same kind, and its scale.
    void resolveInto(RenderWorker *worker, RenderTarget &source, const ShaderLibrary &library);
    // Box-filters the (resolved) image by downsampleMultiplier into downsampledTexture.
    void downsample(RenderWorker *worker, const ShaderLibrary &library);

    tarnel::RenderTexture *resolvedOrMainTexture() const {
        return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
    }
    tarnel::RenderTextureView *resolvedOrMainView() const {
        return resolvedTextureView != nullptr ? resolvedTextureView.get() : textureView.get();
    }

private:
    void destroyImages();
    void makeFramebuffer(RenderWorker *worker);
};

// Targets by key hash, with overrides that the interpolated frames put in front of them.
class RenderTargetManager {
public:
    // The target for the key: the override unless `ignoreOverride`, else the key's own (made on
    // first use). Never null.
    RenderTarget &get(const RenderTargetKey &key, bool ignoreOverride = false);
    void setOverride(const RenderTargetKey &key, RenderTarget *target);
    void clearOverride(const RenderTargetKey &key);
    void setMultisampling(const tarnel::RenderMultisampling &description) { multisampling = description; }
    void setUsesHDR(bool value) { usesHDR = value; }
    void destroyAll() { targets.clear(); overrides.clear(); }
    size_t size() const { return targets.size(); }

    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget *> overrides;
    tarnel::RenderMultisampling multisampling;
    bool usesHDR = false;
};

// Framebuffers made for a colour target and a depth target, keyed by a 36-byte description.
class RenderFramebufferCache {
public:
    struct Description {
        RenderTargetKey color;
        RenderTargetKey depth;
        uint32_t ordinal = 0;
    };
    static_assert(sizeof(Description) == 36);

    struct Entry {
        Description description;
        RenderTarget *colorTarget = nullptr;
        RenderTarget *depthTarget = nullptr;
        std::unique_ptr<tarnel::RenderFramebuffer> framebuffer;
        std::unique_ptr<tarnel::RenderFramebuffer> readOnlyDepthFramebuffer;
        uint64_t colorChangeCounter = 0;
        uint64_t depthChangeCounter = 0;
    };

    explicit RenderFramebufferCache(tarnel::RenderDevice *device) : device(device) {}
    Entry &get(const Description &description, RenderTarget *color, RenderTarget *depth);
    // Drops every entry made with the target.
    void invalidate(const RenderTarget *target);
    size_t size() const { return entries.size(); }

private:
    tarnel::RenderDevice *device;
    std::unordered_map<uint64_t, Entry> entries;
};

// Changes the x scale so that width x scale.x is an even whole number in [2, 16384] and returns it.
Float4 computeEvenWidthScale(uint32_t width, Float4 &scale);
// The scaled size of a framebuffer and the horizontal misalignment of its scaled width.
void computeTargetSize(uint32_t width, uint32_t height, const Float4 &scale, uint32_t &targetWidth,
                       uint32_t &targetHeight, int32_t &misalignX);

// The workload thread's key framebuffer.
struct KeyFramebuffer {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    bool valid = false;

    bool isEmpty() const { return width == 0 || !valid; }
};

} // namespace Zaph
