/*
 * Draws the UI's geometry with the renderer's command lists and keeps the textures it samples. A
 * frame runs start, then RenderGeometry for each piece, then end: start maps the two upload
 * streams, each draw appends its vertices and indices there and records commands, and end unmaps
 * them. With multisampling the draws go to a separate target, which end resolves and blends over
 * the caller's framebuffer. Images arrive as encoded bytes through a queue, are decoded in
 * LoadTexture and uploaded on a separate copy queue that is waited for. A failed creation clears
 * valid_, after which nothing is drawn.
 */
#include "zoviui/src/core/ui_render_interface.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "concurrentqueue/concurrentqueue.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_file.h"
#include "zoviui/src/core/program_config.h"
#include "ui_geometry_frag.h"
#include "ui_geometry_vert.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// stb_image reads these macros when it is included below, so they must stand before that include.
// With the empty assert, a failed internal check does not abort the program.
#define STBI_ASSERT(x) ((void)0)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#endif
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zoviui {

using namespace tarnel;

namespace {

// An encoded PNG or DDS file together with the name under which LoadTexture looks it up.
struct ImageFromBytes {
    std::string source;
    std::vector<char> bytes;
};

// The queue accepts items from several threads without a lock. It belongs to no render interface,
// so images queued before init wait here until a LoadTexture call collects them.
moodycamel::ConcurrentQueue<ImageFromBytes>& image_queue() {
    static moodycamel::ConcurrentQueue<ImageFromBytes> queue;
    return queue;
}

// Zero lets the constructor choose. It is read only there, so a change takes effect at the next
// init.
std::atomic<std::uint32_t> sample_count_override{0};

// Starting sizes in bytes; append grows a stream that is too small. At the 20 bytes a vertex takes
// in the input layout, 10240 bytes hold 512 vertices, and 4096 bytes hold 1024 four-byte indices.
constexpr std::uint32_t vertex_stream_capacity = 10240;
constexpr std::uint32_t index_stream_capacity = 4096;
// Reserved handles, which is why next_handle_ starts at 2. RenderGeometry makes their one-pixel
// textures at first use: opaque white for 0, fully transparent for 1.
constexpr std::uint64_t placeholder_white = 0;
constexpr std::uint64_t placeholder_missing = 1;

// An upload buffer filled from front to back during a frame. The capacity and used fields count
// bytes, mapped is non-null only between start and end, and usage is kept so that a larger
// replacement gets the same flag.
struct Stream {
    std::unique_ptr<RenderBuffer> buffer;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    std::uint8_t* mapped = nullptr;
    std::uint32_t usage = 0;
};

// The set refers to the texture, and members are destroyed in reverse order, so the set goes
// first. The flag stays false until the first draw has moved the texture to the shader-read
// layout.
struct TextureEntry {
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderDescriptorSet> set;
    bool shader_read = false;
};

}  // namespace

// Returns false for anything that is not a PNG within the size limits, and the outputs are written
// only on success. The lengths are cast to int for stb_image, so max_image_bytes must fit in one.
bool decode_png_rgba(const std::vector<char>& bytes, std::vector<std::uint8_t>& rgba, int& width, int& height) {
    static const unsigned char signature[4] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() < 8 || bytes.size() > max_image_bytes || std::memcmp(bytes.data(), signature, 4) != 0)
        return false;
    int w = 0, h = 0, channels = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    // Reads only the dimensions, so an oversized image is refused before memory for its pixels is
    // allocated.
    if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels)) return false;
    if (w <= 0 || h <= 0 || w > max_image_side || h > max_image_side) return false;
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) return false;
    // The 4 passed to the loader forces four channels whatever the file holds, so a 2 by 3 image
    // gives 24 bytes. The product is taken in size_t to keep it out of int arithmetic.
    rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    width = w;
    height = h;
    return true;
}

// The working half behind the public class. Everything it creates belongs to one device, and an
// object whose valid_ has turned false stays unusable until init builds another.
class RmlRenderInterface_Zaph_impl : public uie::RenderInterfaceCompatibility {
public:
    RmlRenderInterface_Zaph_impl(tarnel::RenderInterface* render_interface, RenderDevice* device);
    ~RmlRenderInterface_Zaph_impl() override;

    bool valid() const { return valid_; }
    std::uint32_t sample_count() const { return sample_count_; }

    void start(RenderCommandList* list, std::uint32_t width, std::uint32_t height);
    void end(RenderCommandList* list, RenderFramebuffer* target);

    void RenderGeometry(uie::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        uie::TextureHandle texture, const uie::Vector2f& translation) override;
    // No compiled geometry is offered: the handle is 0 and the two related calls do nothing, so
    // all drawing goes through RenderGeometry.
    uie::CompiledGeometryHandle CompileGeometry(uie::Vertex*, int, int*, int, uie::TextureHandle) override {
        return 0;
    }
    void RenderCompiledGeometry(uie::CompiledGeometryHandle, const uie::Vector2f&) override {}
    void ReleaseCompiledGeometry(uie::CompiledGeometryHandle) override {}
    // The scissor calls only record state, which the next RenderGeometry turns into a rectangle.
    void EnableScissorRegion(bool enable) override { scissor_enabled_ = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override {
        scissor_[0] = x;
        scissor_[1] = y;
        scissor_[2] = width;
        scissor_[3] = height;
    }
    bool LoadTexture(uie::TextureHandle& handle, uie::Vector2i& dimensions, const uie::String& source) override;
    bool GenerateTexture(uie::TextureHandle& handle, const std::uint8_t* source,
                         const uie::Vector2i& dimensions) override;
    void ReleaseTexture(uie::TextureHandle handle) override;
    void SetTransform(const uie::Matrix4f* transform) override;

private:
    bool check(bool ok, const char* what);
    bool create_stream(Stream& stream, std::uint32_t capacity, std::uint32_t usage);
    // Copies data to the end of the stream, growing it when full; false (and the frame skipped)
    // when no upload memory can be had.
    bool append(Stream& stream, const void* data, std::uint32_t size, std::uint32_t& offset);
    // Draws nothing more this frame; says so once until a frame draws whole again.
    void skip_frame(const char* why);
    bool upload_rgba(std::uint64_t handle, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);
    // A DDS file through the renderer's texture-file reader, on the copy queue.
    bool load_dds(const std::vector<char>& bytes, uie::TextureHandle& handle, uie::Vector2i& dimensions);
    std::unique_ptr<RenderDescriptorSet> texture_set(RenderTexture* texture);
    void update_transform();
    void destroy_retired();

    tarnel::RenderInterface* interface_;
    RenderDevice* device_;
    // Goes from true to false only, in check.
    bool valid_ = true;
    bool frame_skipped_ = false;  // this frame's upload memory ran out: it draws nothing more
    bool skip_reported_ = false;  // said since the last whole frame
    int scissor_[4] = {0, 0, 0, 0};
    bool scissor_enabled_ = false;
    // The size given to the last start. It begins as zero, so the first start with multisampling
    // creates the targets.
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t sample_count_ = 1;
    uie::Matrix4f projection_ = uie::Matrix4f::Identity();
    uie::Matrix4f transform_ = uie::Matrix4f::Identity();
    uie::Matrix4f combined_ = uie::Matrix4f::Identity();
    std::unordered_map<std::uint64_t, TextureEntry> textures_;
    std::uint64_t next_handle_ = 2;
    Stream vertices_, indices_;
    // Buffers and textures given up during a frame whose recorded draws may still read them. They
    // are held until the next start.
    std::vector<std::unique_ptr<RenderBuffer>> retired_buffers_;
    std::vector<TextureEntry> retired_textures_;
    RenderInputSlot input_slot_{0, sizeof(uie::Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    std::unique_ptr<RenderSampler> sampler_;
    DescriptorSetBuilder sampler_set_builder_;
    std::unique_ptr<RenderDescriptorSet> sampler_set_;
    DescriptorSetBuilder texture_set_builder_;
    // The index of the texture within a set built from texture_set_builder_, needed for each
    // setTexture call.
    std::uint32_t texture_slot_ = 0;
    std::unique_ptr<RenderPipelineLayout> layout_;
    std::unique_ptr<RenderShader> vertex_shader_, pixel_shader_;
    std::unique_ptr<RenderPipeline> pipeline_;
    std::unique_ptr<RenderPipeline> pipeline_ms_;
    std::unique_ptr<RenderPipeline> composite_pipeline_;
    std::unique_ptr<RenderTexture> target_ms_, resolve_;
    std::unique_ptr<RenderFramebuffer> framebuffer_ms_;
    std::unique_ptr<RenderDescriptorSet> composite_set_;
    std::unique_ptr<RenderBuffer> triangle_;
    std::unique_ptr<RenderCommandQueue> copy_queue_;
    std::unique_ptr<RenderCommandList> copy_list_;
    std::unique_ptr<RenderCommandFence> copy_fence_;
    // Shared by successive upload_rgba calls and replaced only by a larger buffer. Reuse works
    // because each upload waits for its copy to finish.
    std::unique_ptr<RenderBuffer> staging_;
    std::uint64_t staging_size_ = 0;
    // Encoded files by name. They stay after loading, so the same source can be loaded again after
    // its texture was released.
    std::unordered_map<std::string, ImageFromBytes> images_;
    // Non-null between start and end only. RenderGeometry needs it to record, and ReleaseTexture
    // uses it to tell whether a frame is in progress.
    RenderCommandList* list_ = nullptr;
};

// Passes ok through, so the caller can test and return in one line. Only the first failure is
// printed, because it clears valid_.
bool RmlRenderInterface_Zaph_impl::check(bool ok, const char* what) {
    if (!ok && valid_) {
        std::fprintf(stderr, "[ui] the UI render interface could not create its %s; the UI is not drawn\n", what);
        valid_ = false;
    }
    return ok;
}

bool RmlRenderInterface_Zaph_impl::create_stream(Stream& stream, std::uint32_t capacity, std::uint32_t usage) {
    stream.buffer = device_->createBuffer(RenderBufferDesc{capacity, RenderHeapType::UPLOAD, usage, false});
    stream.capacity = capacity;
    stream.used = 0;
    stream.mapped = nullptr;
    stream.usage = usage;
    return stream.buffer != nullptr;
}

// Builds in dependency order: sampler, shaders, descriptor sets, pipeline layout, pipelines, copy
// queue. An early return leaves the later members null, so code that uses them has to test valid_
// first.
RmlRenderInterface_Zaph_impl::RmlRenderInterface_Zaph_impl(tarnel::RenderInterface* render_interface,
                                                           RenderDevice* device)
    : interface_(render_interface), device_(device) {
    if (!check(interface_ != nullptr && device_ != nullptr, "device")) return;
    const std::uint32_t forced = sample_count_override.load();
    // A forced count is taken as it is, without asking the device. Otherwise the choice is 8
    // samples if the device supports them for this format, or 1; nothing between is tried.
    if (forced != 0)
        sample_count_ = forced;
    else
        sample_count_ = (device_->getSampleCountsSupported(RenderFormat::B8G8R8A8_UNORM) & RenderSampleCount::COUNT_8)
                            ? 8
                            : 1;

    check(create_stream(vertices_, vertex_stream_capacity, RenderBufferFlag::VERTEX), "vertex stream");
    check(create_stream(indices_, index_stream_capacity, RenderBufferFlag::INDEX), "index stream");

    // The offsets must match uie::Vertex: 8 bytes of position, 4 of colour from byte 8, and 8 of
    // texture coordinates from byte 12.
    static const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
        {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12},
    };

    RenderSamplerDesc sd;
    sd.minFilter = sd.magFilter = RenderFilter::LINEAR;
    sd.mipmapMode = RenderMipmapMode::LINEAR;
    sd.addressU = sd.addressV = sd.addressW = RenderTextureAddressMode::CLAMP;
    // The negative bias picks a slightly sharper mip level than the size on screen asks for. The
    // anisotropy limit set next has no effect while anisotropy is disabled.
    sd.mipLODBias = -0.5f;
    sd.maxAnisotropy = 16;
    sd.anisotropyEnabled = false;
    sd.comparisonEnabled = false;
    sd.borderColor = RenderBorderColor::OPAQUE_BLACK;
    sd.minLOD = 0.0f;
    sd.maxLOD = std::numeric_limits<float>::max();
    sampler_ = device_->createSampler(sd);
    if (!check(sampler_ != nullptr, "sampler")) return;

    const RenderShaderFormat format = interface_->getCapabilities().shaderFormat;
    if (format == RenderShaderFormat::SPIRV) {
        vertex_shader_ = device_->createShader(ui_geometryVertSPIRV, ui_geometryVertSPIRVSize, "VSMain", format);
        pixel_shader_ = device_->createShader(ui_geometryFragSPIRV, ui_geometryFragSPIRVSize, "PSMain", format);
    } else {
        vertex_shader_ = device_->createShader(nullptr, 0, "VSMain", format);
        pixel_shader_ = device_->createShader(nullptr, 0, "PSMain", format);
    }
    if (!check(vertex_shader_ != nullptr && pixel_shader_ != nullptr, "shaders")) return;

    // The bindings, 1 for the sampler here and 2 for the texture below, have to agree with the
    // shaders. The sampler is fixed in the layout, so sampler_ must exist before this.
    sampler_set_builder_.begin();
    sampler_set_builder_.add_immutable_sampler(1, sampler_.get());
    sampler_set_builder_.end();
    sampler_set_ = device_->createDescriptorSet(sampler_set_builder_.desc());
    if (!check(sampler_set_ != nullptr, "sampler set")) return;

    texture_set_builder_.begin();
    texture_slot_ = texture_set_builder_.add_range(RenderDescriptorRangeType::TEXTURE, 2, 1);
    texture_set_builder_.end();

    PipelineLayoutBuilder layout_builder;
    layout_builder.begin(false, true);
    // 72 bytes are 18 floats: a 4 by 4 matrix (64 bytes) and a two-float translation (8 bytes).
    // RenderGeometry and end both push exactly this block.
    layout_builder.add_push_constant(RenderPushConstantRange{0, 0, 0, 72, RenderShaderStageFlag::VERTEX});
    // The order of these two calls gives the set numbers used when drawing: the sampler is set 0
    // and the texture is set 1.
    layout_builder.add_descriptor_set(sampler_set_builder_);
    layout_builder.add_descriptor_set(texture_set_builder_);
    layout_builder.end();
    layout_ = device_->createPipelineLayout(layout_builder.desc());
    if (!check(layout_ != nullptr, "pipeline layout")) return;

    RenderGraphicsPipelineDesc pd;
    pd.pipelineLayout = layout_.get();
    pd.vertexShader = vertex_shader_.get();
    pd.pixelShader = pixel_shader_.get();
    pd.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    // Without culling, the winding of the triangles does not matter, even when a transform mirrors
    // them.
    pd.cullMode = RenderCullMode::NONE;
    pd.frontFace = RenderFrontFace::CLOCKWISE;
    pd.depthClipEnabled = false;
    pd.depthEnabled = false;
    pd.depthWriteEnabled = false;
    pd.stencilEnabled = false;
    pd.renderTargetCount = 1;
    pd.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
    RenderBlendDesc& blend = pd.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    // Alpha uses ONE so that the target collects coverage. White at alpha 0.5 over the cleared
    // target gives colour 0.5 and alpha 0.5, which is a premultiplied result; SRC_ALPHA here would
    // store an alpha of 0.25.
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = RenderColorWriteEnable::ALL;
    pd.inputSlots = &input_slot_;
    pd.inputSlotsCount = 1;
    pd.inputElements = elements;
    pd.inputElementsCount = 3;
    pd.multisampling.sampleCount = 1;
    pipeline_ = device_->createGraphicsPipeline(pd);
    if (!check(pipeline_ != nullptr, "pipeline")) return;

    if (sample_count_ > 1) {
        RenderGraphicsPipelineDesc ms = pd;
        ms.multisampling.sampleCount = sample_count_;
        pipeline_ms_ = device_->createGraphicsPipeline(ms);
        if (!check(pipeline_ms_ != nullptr, "multisampled pipeline")) return;
        // The composite draws the resolved, already blended UI over the game image: its colour is
        // premultiplied, so it goes on with ONE / INV_SRC_ALPHA.
        composite_set_ = device_->createDescriptorSet(texture_set_builder_.desc());
        if (!check(composite_set_ != nullptr, "composite set")) return;
        // One triangle that covers the whole screen, already in clip space. Its corners at -3 and
        // 3 lie outside, and the texture coordinates run to 2 to match: at the lower right screen
        // corner (1, -1) they are exactly (1, 1).
        const uie::Vertex triangle[3] = {
            {{-1.0f, 1.0f}, {255, 255, 255, 255}, {0.0f, 0.0f}},
            {{-1.0f, -3.0f}, {255, 255, 255, 255}, {0.0f, 2.0f}},
            {{3.0f, 1.0f}, {255, 255, 255, 255}, {2.0f, 0.0f}},
        };
        triangle_ = device_->createBuffer(RenderBufferDesc{sizeof(triangle), RenderHeapType::UPLOAD,
                                                           RenderBufferFlag::VERTEX, false});
        if (!check(triangle_ != nullptr, "composite triangle")) return;
        void* p = triangle_->map();
        if (!check(p != nullptr, "composite triangle")) return;
        std::memcpy(p, triangle, sizeof(triangle));
        triangle_->unmap();
        RenderGraphicsPipelineDesc cd = pd;
        // The stored 0.5 from white at half alpha must be added as it is: over a background g the
        // result is 0.5 + 0.5 g. With SRC_ALPHA it would be multiplied by alpha a second time,
        // giving 0.25.
        cd.renderTargetBlend[0].srcBlend = RenderBlend::ONE;
        composite_pipeline_ = device_->createGraphicsPipeline(cd);
        if (!check(composite_pipeline_ != nullptr, "composite pipeline")) return;
    }

    // Uploads have their own queue and list, so a texture can be loaded while the frame's list is
    // still being recorded.
    copy_queue_ = device_->createCommandQueue(RenderCommandListType::COPY);
    if (!check(copy_queue_ != nullptr, "copy queue")) return;
    copy_list_ = copy_queue_->createCommandList();
    copy_fence_ = device_->createCommandFence();
    check(copy_list_ != nullptr && copy_fence_ != nullptr, "copy list");
    next_handle_ = 2;
}

// Covers destruction between start and end, when the streams are still mapped.
RmlRenderInterface_Zaph_impl::~RmlRenderInterface_Zaph_impl() {
    if (vertices_.mapped != nullptr) vertices_.buffer->unmap();
    if (indices_.mapped != nullptr) indices_.buffer->unmap();
}

// Returns null if no set could be created; upload_rgba and load_dds then report failure. The
// layout named here is the one RenderGeometry moves the texture to before its first draw.
std::unique_ptr<RenderDescriptorSet> RmlRenderInterface_Zaph_impl::texture_set(RenderTexture* texture) {
    auto set = device_->createDescriptorSet(texture_set_builder_.desc());
    if (set != nullptr) set->setTexture(texture_slot_, texture, RenderTextureLayout::SHADER_READ);
    return set;
}

// The element transform is applied first and the projection second. It must be called after either
// changes, since draws read only combined_.
void RmlRenderInterface_Zaph_impl::update_transform() { combined_ = projection_ * transform_; }

void RmlRenderInterface_Zaph_impl::destroy_retired() {
    retired_buffers_.clear();
    retired_textures_.clear();
}

// Takes tightly packed pixels, width * height * 4 bytes, and returns once the copy has finished. A
// false result leaves the handle without a texture.
bool RmlRenderInterface_Zaph_impl::upload_rgba(std::uint64_t handle, const std::uint8_t* pixels, std::uint32_t width,
                                               std::uint32_t height) {
    if (!valid_) return false;
    const RenderTextureDesc td = RenderTextureDesc::Texture2D(width, height, RenderFormat::R8G8B8A8_UNORM);
    auto texture = device_->createTexture(td);
    if (texture == nullptr) return false;
    const std::uint64_t row = std::uint64_t(width) * 4;
    // Rows in the staging buffer start at multiples of 256 bytes. A 100-pixel row is 400 bytes and
    // gets a pitch of 512; a 64-pixel row is 256 bytes and needs no padding, so the whole image is
    // copied at once.
    const std::uint64_t pitch = (row + 255) / 256 * 256;
    const std::uint64_t needed = std::uint64_t(height) * pitch;
    if (needed > staging_size_) {
        // Half as much again is reserved so that slightly larger images later do not each need a
        // new buffer. If creation fails, the recorded size becomes 0 and the next upload tries
        // again.
        const std::uint64_t size = needed * 3 / 2;
        staging_ = device_->createBuffer(RenderBufferDesc{size, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
        staging_size_ = staging_ != nullptr ? size : 0;
        if (staging_ == nullptr) return false;
    }
    auto* mapped = static_cast<std::uint8_t*>(staging_->map());
    if (mapped == nullptr) return false;
    if (row == pitch) {
        std::memcpy(mapped, pixels, needed);
    } else {
        for (std::uint32_t y = 0; y < height; ++y) std::memcpy(mapped + y * pitch, pixels + y * row, row);
    }
    staging_->unmap();
    copy_list_->begin();
    RenderTextureBarrier to_copy{texture.get(), RenderTextureLayout::COPY_DEST};
    copy_list_->barriers(RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    // The footprint wants the row length in pixels, so the pitch is divided by 4: 512 bytes become
    // 128 pixels for a 100-pixel image.
    copy_list_->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get()),
        RenderTextureCopyLocation::PlacedFootprint(staging_.get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1,
                                                   static_cast<std::uint32_t>(pitch / 4)));
    copy_list_->end();
    copy_queue_->executeCommandLists(copy_list_.get(), copy_fence_.get());
    // The wait is needed because the next upload overwrites the staging buffer, and because the
    // texture is destroyed on return if no set can be made.
    copy_queue_->waitForCommandFence(copy_fence_.get());
    auto set = texture_set(texture.get());
    if (set == nullptr) return false;
    // A handle that already has a texture keeps it, and the new one is discarded.
    if (textures_.count(handle) == 0) textures_[handle] = TextureEntry{std::move(texture), std::move(set), false};
    return true;
}

// Must run before a frame's draws, and only when the GPU has finished reading the previous frame's
// streams, because they are refilled from offset 0 and the retired objects are destroyed here.
void RmlRenderInterface_Zaph_impl::start(RenderCommandList* list, std::uint32_t width, std::uint32_t height) {
    list_ = list;
    if (!valid_) return;
    if (sample_count_ > 1 && (width != width_ || height != height_)) {
        // The framebuffer is released before the textures it refers to. All three depend on the
        // frame size and are made again together.
        framebuffer_ms_.reset();
        target_ms_.reset();
        resolve_.reset();
        RenderTextureDesc td = RenderTextureDesc::Texture2D(width, height, RenderFormat::B8G8R8A8_UNORM,
                                                            RenderTextureFlag::RENDER_TARGET);
        td.committed = true;
        resolve_ = device_->createTexture(td);
        // The same description is used twice: the resolve texture above was made with one sample,
        // and only now is the count raised for the drawing target.
        td.multisampling.sampleCount = sample_count_;
        target_ms_ = device_->createTexture(td);
        if (!check(resolve_ != nullptr && target_ms_ != nullptr, "UI target")) return;
        const RenderTexture* attachments[] = {target_ms_.get()};
        RenderFramebufferDesc fd;
        fd.colorAttachments = attachments;
        fd.colorAttachmentsCount = 1;
        framebuffer_ms_ = device_->createFramebuffer(fd);
        if (!check(framebuffer_ms_ != nullptr, "UI framebuffer")) return;
        // The old resolve texture is gone, so the composite set has to point to the new one.
        composite_set_->setTexture(texture_slot_, resolve_.get(), RenderTextureLayout::SHADER_READ);
    }
    list->setPipeline(sample_count_ > 1 ? pipeline_ms_.get() : pipeline_.get());
    list->setGraphicsPipelineLayout(layout_.get());
    list->setGraphicsDescriptorSet(sampler_set_.get(), 0);
    width_ = width;
    height_ = height;
    projection_ = uie::Matrix4f();
    // Maps pixels with the origin at the top left to clip space. At 1920 by 1080, pixel (960, 270)
    // becomes x = 960 * 2 / 1920 - 1 = 0 and y = 1 - 270 * 2 / 1080 = 0.5. The negative y factor
    // turns the axis over.
    projection_.data[0] = 2.0f / static_cast<float>(width);
    projection_.data[5] = -2.0f / static_cast<float>(height);
    projection_.data[10] = 0.0001f;
    projection_.data[12] = -1.0f;
    projection_.data[13] = 1.0f;
    projection_.data[14] = -0.0f;
    projection_.data[15] = 1.0f;
    update_transform();
    destroy_retired();
    frame_skipped_ = false;
    for (Stream* s : {&vertices_, &indices_}) {
        s->used = 0;
        s->mapped = static_cast<std::uint8_t*>(s->buffer->map());
        // One unmapped stream is enough to drop the frame's geometry, since a draw needs both
        // vertices and indices.
        if (s->mapped == nullptr) skip_frame("could not map an upload buffer");
    }
    // The clear to transparent makes the composite leave the background unchanged where no UI was
    // drawn. With one sample nothing is bound here, and the draws go to the framebuffer the caller
    // has set on the list.
    if (sample_count_ > 1) {
        RenderTextureBarrier to_write{target_ms_.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
        list->setFramebuffer(framebuffer_ms_.get());
        list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 0.0f});
    }
}

// Resolves the multisampled target, then draws it over the given framebuffer, which stays bound.
// With one sample the target argument is not used and only the streams are closed.
void RmlRenderInterface_Zaph_impl::end(RenderCommandList* list, RenderFramebuffer* target) {
    if (valid_ && sample_count_ > 1 && target_ms_ != nullptr) {
        RenderTextureBarrier to_resolve[] = {{target_ms_.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                             {resolve_.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        list->resolveTexture(resolve_.get(), target_ms_.get());
        RenderTextureBarrier to_read{resolve_.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        list->setFramebuffer(target);
        list->setPipeline(composite_pipeline_.get());
        list->setGraphicsPipelineLayout(layout_.get());
        list->setGraphicsDescriptorSet(sampler_set_.get(), 0);
        list->setGraphicsDescriptorSet(composite_set_.get(), 1);
        // The last draw may have left a small scissor rectangle, so viewport and scissor are both
        // set back to the full size.
        const RenderViewport viewport{0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_), 0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const RenderRect scissor{0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)};
        list->setScissors(&scissor, 1);
        RenderVertexBufferView view{RenderBufferReference(triangle_.get()), 3 * sizeof(uie::Vertex)};
        list->setVertexBuffers(0, &view, 1, &input_slot_);
        // An identity matrix and a zero translation, because the triangle needs no projection.
        float constants[18] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
        list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
        list->drawInstanced(3, 1, 0, 0);
    }
    for (Stream* s : {&vertices_, &indices_}) {
        if (s->mapped != nullptr) s->buffer->unmap();
        s->mapped = nullptr;
    }
    // The message is allowed again only after a frame that was not cut short, so a shortage
    // lasting many frames is printed once.
    if (!frame_skipped_) skip_reported_ = false;
    list_ = nullptr;
}

// On success offset is the byte position of the data in the stream's current buffer. Growing
// replaces that buffer, so callers must read stream.buffer after this call, not before.
bool RmlRenderInterface_Zaph_impl::append(Stream& stream, const void* data, std::uint32_t size,
                                          std::uint32_t& offset) {
    if (stream.mapped == nullptr) return false;
    const std::uint32_t n = stream.used + size;
    if (n > stream.capacity) {
        // The stream keeps its buffer until a larger one is had and mapped.
        const std::uint32_t capacity = n + n / 2;
        auto buffer = device_->createBuffer(RenderBufferDesc{capacity, RenderHeapType::UPLOAD, stream.usage, false});
        auto* mapped = buffer != nullptr ? static_cast<std::uint8_t*>(buffer->map()) : nullptr;
        if (mapped == nullptr) {
            skip_frame("could not grow an upload buffer");
            return false;
        }
        stream.buffer->unmap();
        // Earlier draws were recorded against the old buffer, so it is kept alive and its content
        // is not copied over. The new buffer starts empty, and this data goes to offset 0.
        retired_buffers_.push_back(std::move(stream.buffer));
        stream.buffer = std::move(buffer);
        stream.capacity = capacity;
        stream.used = 0;
        stream.mapped = mapped;
    }
    offset = stream.used;
    std::memcpy(stream.mapped + stream.used, data, size);
    stream.used += size;
    return true;
}

// Sets the flag that makes later RenderGeometry calls of this frame return early; draws already
// recorded remain.
void RmlRenderInterface_Zaph_impl::skip_frame(const char* why) {
    if (!frame_skipped_ && !skip_reported_)
        std::fprintf(stderr, "[ui] the UI %s; the rest of this frame's UI is not drawn\n", why);
    frame_skipped_ = true;
    skip_reported_ = true;
}

// Draws one indexed piece at once. The texture is looked up before anything is appended, so an
// unknown handle uses no stream space.
void RmlRenderInterface_Zaph_impl::RenderGeometry(uie::Vertex* vertices, int num_vertices, int* indices,
                                                  int num_indices, uie::TextureHandle texture,
                                                  const uie::Vector2f& translation) {
    if (!valid_ || list_ == nullptr || num_vertices <= 0 || num_indices <= 0) return;
    // A placeholder is uploaded when it is first drawn. All four channels share one value, 0xFF
    // for white or 0 for transparent.
    if ((texture == placeholder_white || texture == placeholder_missing) && textures_.count(texture) == 0) {
        const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(texture == placeholder_white ? 0xFF : 0),
                                       static_cast<std::uint8_t>(texture == placeholder_white ? 0xFF : 0),
                                       static_cast<std::uint8_t>(texture == placeholder_white ? 0xFF : 0),
                                       static_cast<std::uint8_t>(texture == placeholder_white ? 0xFF : 0)};
        upload_rgba(texture, pixel, 1, 1);
    }
    auto it = textures_.find(texture);
    // A handle that was never issued, or was released, draws nothing.
    if (it == textures_.end()) return;
    std::uint32_t vertex_offset = 0, index_offset = 0;
    const auto vertex_bytes = static_cast<std::uint32_t>(num_vertices) * sizeof(uie::Vertex);
    const auto index_bytes = static_cast<std::uint32_t>(num_indices) * 4u;
    if (frame_skipped_ || !append(vertices_, vertices, static_cast<std::uint32_t>(vertex_bytes), vertex_offset) ||
        !append(indices_, indices, index_bytes, index_offset))
        return;
    const RenderViewport viewport{0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_), 0.0f, 1.0f};
    list_->setViewports(&viewport, 1);
    RenderRect scissor{0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)};
    if (scissor_enabled_)
        scissor = {scissor_[0], scissor_[1], scissor_[0] + scissor_[2], scissor_[1] + scissor_[3]};
    list_->setScissors(&scissor, 1);
    RenderIndexBufferView index_view{RenderBufferReference(indices_.buffer.get(), index_offset), index_bytes,
                                     RenderFormat::R32_UINT};
    list_->setIndexBuffer(&index_view);
    // The view begins at this piece's own vertices, so its indices can count from 0 and the draw
    // needs no base vertex.
    RenderVertexBufferView vertex_view{RenderBufferReference(vertices_.buffer.get(), vertex_offset),
                                       static_cast<std::uint32_t>(vertex_bytes)};
    list_->setVertexBuffers(0, &vertex_view, 1, &input_slot_);
    TextureEntry& entry = it->second;
    // An upload leaves the texture as a copy destination. The first draw records the change of
    // layout in the frame's list, and later draws skip it.
    if (!entry.shader_read) {
        RenderTextureBarrier to_read{entry.texture.get(), RenderTextureLayout::SHADER_READ};
        list_->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        entry.shader_read = true;
    }
    list_->setGraphicsDescriptorSet(entry.set.get(), 1);
    // Same block as the layout's push constant range: the matrix in floats 0 to 15, the
    // translation in 16 and 17.
    float constants[18];
    std::memcpy(constants, combined_.data.data(), 64);
    constants[16] = translation.x;
    constants[17] = translation.y;
    list_->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
    list_->drawIndexedInstanced(static_cast<std::uint32_t>(num_indices), 1, 0, 0, 0);
}

// Collects the queued images first, then looks for the source by its full name and after that by
// its name relative to the assets folder. DDS files go to load_dds; other data must decode as PNG.
bool RmlRenderInterface_Zaph_impl::LoadTexture(uie::TextureHandle& handle, uie::Vector2i& dimensions,
                                               const uie::String& source) {
    ImageFromBytes image;
    while (image_queue().try_dequeue(image)) {
        // The name is copied because the image, source included, is moved into the map in the same
        // call. try_emplace keeps an existing entry, so the first image queued under a name wins.
        std::string name = image.source;
        images_.try_emplace(std::move(name), std::move(image));
    }
    auto it = images_.find(source);
    if (it == images_.end()) {
        // Documents resolve a relative source against their base, the assets folder: a queued name
        // without "?/" comes back joined to it.
        const std::string base = get_asset_path("").string() + "/";
        if (source.size() > base.size() && source.compare(0, base.size(), base) == 0)
            it = images_.find(source.substr(base.size()));
    }
    if (it == images_.end()) {
        // An unknown source is not reported as a failure: it becomes a transparent one-pixel
        // texture, so the element is laid out but shows nothing.
        handle = placeholder_missing;
        dimensions = {1, 1};
        return true;
    }
    const std::vector<char>& bytes = it->second.bytes;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0) return load_dds(bytes, handle, dimensions);
    std::vector<std::uint8_t> rgba;
    int w = 0, h = 0;
    if (!decode_png_rgba(bytes, rgba, w, h)) return false;
    // The handle is taken from the counter only after the upload succeeds, so a failure changes
    // neither the counter nor the outputs.
    const std::uint64_t candidate = next_handle_;
    if (!upload_rgba(candidate, rgba.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)))
        return false;
    next_handle_++;
    handle = candidate;
    dimensions = {w, h};
    return true;
}

// The reader records its copy commands on copy_list_, which are then run and waited for as in
// upload_rgba. The outputs are set only when every step has succeeded.
bool RmlRenderInterface_Zaph_impl::load_dds(const std::vector<char>& bytes, uie::TextureHandle& handle,
                                            uie::Vector2i& dimensions) {
    if (!valid_ || bytes.size() > max_image_bytes) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The UI samples two-dimensional textures only.
    Zaph::DDSDescriptor header;
    if (!Zaph::decodeDDSHeader(data, bytes.size(), header) || header.type != Zaph::DDSDescriptor::Type::Texture2D)
        return false;
    std::unique_ptr<RenderBuffer> staging;
    copy_list_->begin();
    std::unique_ptr<Zaph::Texture> loaded =
        Zaph::TextureCache::loadTextureFromBytes(device_, copy_list_.get(), data, bytes.size(), staging);
    // The list is ended before the result is tested, so a failed load does not leave it open for
    // the next begin.
    copy_list_->end();
    if (loaded == nullptr || loaded->texture == nullptr) return false;
    copy_queue_->executeCommandLists(copy_list_.get(), copy_fence_.get());
    copy_queue_->waitForCommandFence(copy_fence_.get());
    // The staging buffer must outlive the copy, so it is released only after the fence wait.
    staging.reset();
    auto set = texture_set(loaded->texture.get());
    if (set == nullptr) return false;
    handle = next_handle_++;
    dimensions = {static_cast<int>(loaded->width), static_cast<int>(loaded->height)};
    textures_[handle] = TextureEntry{std::move(loaded->texture), std::move(set), false};
    return true;
}

bool RmlRenderInterface_Zaph_impl::GenerateTexture(uie::TextureHandle& handle, const std::uint8_t* source,
                                                   const uie::Vector2i& dimensions) {
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        // An empty image gets the white placeholder and counts as success.
        handle = 0;
        return true;
    }
    // The number is used up even if the upload fails. Such a handle has no entry in textures_, so
    // RenderGeometry draws nothing for it.
    handle = next_handle_++;
    return upload_rgba(handle, source, static_cast<std::uint32_t>(dimensions.x),
                       static_cast<std::uint32_t>(dimensions.y));
}

void RmlRenderInterface_Zaph_impl::ReleaseTexture(uie::TextureHandle handle) {
    // The two placeholders are shared by many draws and stay for the life of this object.
    if (handle <= placeholder_missing) return;
    auto it = textures_.find(handle);
    if (it == textures_.end()) return;
    // Draws recorded earlier in this frame may still read it: it goes at the next start.
    if (list_ != nullptr)
        retired_textures_.push_back(std::move(it->second));
    // Outside a frame nothing was moved out, so erasing the entry destroys the texture at once.
    textures_.erase(it);
}

// A null pointer means no transform. The new matrix applies to the draws that follow, not to those
// already recorded.
void RmlRenderInterface_Zaph_impl::SetTransform(const uie::Matrix4f* transform) {
    transform_ = transform != nullptr ? *transform : uie::Matrix4f::Identity();
    update_transform();
}

// Defined here, where the implementation class is complete, as a unique_ptr needs in order to
// delete it.
RmlRenderInterface_Zaph::RmlRenderInterface_Zaph() = default;
RmlRenderInterface_Zaph::~RmlRenderInterface_Zaph() = default;

void RmlRenderInterface_Zaph::init(tarnel::RenderInterface* render_interface, RenderDevice* device) {
    // Dropping the old object first means that its resources are gone before the new ones are
    // created; the assignment alone would build the new object while the old one still lived.
    impl_.reset();
    impl_ = std::make_unique<RmlRenderInterface_Zaph_impl>(render_interface, device);
}

// Null before init and after reset. The pointer comes from impl_, so it must not be used after a
// reset or another init.
uie::RenderInterface* RmlRenderInterface_Zaph::get_rml_interface() {
    return impl_ != nullptr ? impl_->GetAdaptedInterface() : nullptr;
}

void RmlRenderInterface_Zaph::start(RenderCommandList* list, std::uint32_t width, std::uint32_t height) {
    if (impl_ != nullptr) impl_->start(list, width, height);
}

void RmlRenderInterface_Zaph::end(RenderCommandList* list, RenderFramebuffer* target) {
    if (impl_ != nullptr) impl_->end(list, target);
}

// Copies both arguments and may be called before init. Queuing a name that is already in images_
// does not replace the stored image.
void RmlRenderInterface_Zaph::queue_image_from_bytes(const std::string& src, const std::vector<char>& bytes) {
    image_queue().enqueue(ImageFromBytes{src, bytes});
}

// Also drops the images already collected from the queue, so they have to be queued again for a
// later init.
void RmlRenderInterface_Zaph::reset() { impl_.reset(); }

void RmlRenderInterface_Zaph::set_sample_count_override(std::uint32_t samples) { sample_count_override = samples; }

}  // namespace zoviui
