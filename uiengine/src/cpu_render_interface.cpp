/*
 * Draws textured triangles into an RGBA byte buffer in memory, with no GPU. Textures are kept as
 * pixel copies under numeric handles, made from raw pixels or from sources registered by name
 * beforehand. RenderGeometry applies the current transform and scissor, so both must be set before
 * the draw they are meant for. Draws blend over what the buffer holds, so their order matters, and
 * Clear starts a new frame.
 */
#include "uiengine/cpu_render_interface.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace uie {

// Four bytes per pixel, rows from the top without padding, starting as transparent black. The
// factors are widened before multiplying so that large sizes don't overflow int.
CpuRenderInterface::CpuRenderInterface(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0) {}

// Overwrites each pixel without blending and ignores the scissor.
void CpuRenderInterface::Clear(Colourb c) {
  for (std::size_t i = 0; i < pixels_.size(); i += 4) {
    pixels_[i] = c.red;
    pixels_[i + 1] = c.green;
    pixels_[i + 2] = c.blue;
    pixels_[i + 3] = c.alpha;
  }
}

// Coordinates outside the buffer read as transparent black.
Colourb CpuRenderInterface::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
  const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool CpuRenderInterface::SavePng(const String& path) const {
  return stbi_write_png(path.c_str(), width_, height_, 4, pixels_.data(), width_ * 4) != 0;
}

void CpuRenderInterface::EnableScissorRegion(bool enable) { scissor_enabled_ = enable; }

// Stored as position and size in pixels. It has no effect until EnableScissorRegion turns it on.
void CpuRenderInterface::SetScissorRegion(int x, int y, int w, int h) {
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = w;
  scissor_[3] = h;
}

// Null stores the identity, so RenderGeometry can apply transform_ without a special case.
void CpuRenderInterface::SetTransform(const Matrix4f* transform) {
  has_transform_ = transform != nullptr;
  transform_ = transform ? *transform : Matrix4f::Identity();
}

void CpuRenderInterface::AddTextureSource(const String& source, std::vector<std::uint8_t> rgba, Vector2i dimensions) {
  sources_[source] = {std::move(rgba), dimensions};
}

// Finds only sources added with AddTextureSource. The pixels are copied, so replacing or reusing a
// source later doesn't alter textures already loaded.
bool CpuRenderInterface::LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) {
  auto it = sources_.find(source);
  if (it == sources_.end()) return false;
  handle = next_handle_++;
  textures_[handle] = it->second;
  dimensions = it->second.size;
  return true;
}

// Copies size.x * size.y * 4 bytes, so source must hold that many; the caller may free it
// afterwards.
bool CpuRenderInterface::GenerateTexture(TextureHandle& handle, const std::uint8_t* source, const Vector2i& size) {
  if (!source || size.x <= 0 || size.y <= 0) return false;
  handle = next_handle_++;
  textures_[handle] = {std::vector<std::uint8_t>(source, source + static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y) * 4), size};
  return true;
}

void CpuRenderInterface::ReleaseTexture(TextureHandle handle) { textures_.erase(handle); }

void CpuRenderInterface::RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                        TextureHandle texture, const Vector2f& translation) {
  const Texture* tex = nullptr;
  if (texture) {
    auto it = textures_.find(texture);
    // An unknown or released handle draws nothing, unlike handle 0, which draws with the vertex
    // colours alone.
    if (it == textures_.end()) return;
    tex = &it->second;
  }
  // The clip rectangle starts as the whole buffer and the scissor can only shrink it, which keeps
  // the pixel writes below in range. An empty result makes the loops run zero times.
  int clip_x0 = 0, clip_y0 = 0, clip_x1 = width_, clip_y1 = height_;
  if (scissor_enabled_) {
    clip_x0 = std::max(clip_x0, scissor_[0]);
    clip_y0 = std::max(clip_y0, scissor_[1]);
    clip_x1 = std::min(clip_x1, scissor_[0] + scissor_[2]);
    clip_y1 = std::min(clip_y1, scissor_[1] + scissor_[3]);
  }
  auto sample = [&](float u, float v) -> std::array<float, 4> {
    // White, so that multiplying leaves the vertex colour as it is.
    if (!tex) return {1, 1, 1, 1};
    // Bilinear, clamped to the edge, as the GPU sampler does.
    float x = u * static_cast<float>(tex->size.x) - 0.5f, y = v * static_cast<float>(tex->size.y) - 0.5f;
    // floor, not a plain cast, because x can be negative: u = 0 gives x = -0.5, so x0 = -1 and fx
    // = 0.5. A cast would give x0 = 0 and a negative weight.
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    std::array<float, 4> r{};
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        int sx = std::clamp(x0 + dx, 0, tex->size.x - 1), sy = std::clamp(y0 + dy, 0, tex->size.y - 1);
        float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
        const std::uint8_t* p = &tex->rgba[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(tex->size.x) + static_cast<std::size_t>(sx)) * 4];
        for (int c = 0; c < 4; ++c) r[static_cast<std::size_t>(c)] += w * static_cast<float>(p[c]) / 255.0f;
      }
    return r;
  };
  // A trailing group of fewer than three indices is ignored.
  for (int t = 0; t + 2 < num_indices; t += 3) {
    Vertex v[3];
    Vector2f p[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      int idx = indices[t + k];
      // A bad index drops only its own triangle.
      if (idx < 0 || idx >= num_vertices) { valid = false; break; }
      v[k] = vertices[idx];
      // The translation is added before the transform, so it is itself transformed.
      p[k] = transform_.Apply(v[k].position + translation);
    }
    if (!valid) continue;
    // Twice the signed area; its sign depends on the winding.
    float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    // Triangles with almost no area cover nothing and would cause a division by about zero below.
    if (std::fabs(area) < 1e-8f) continue;
    // The bounding box is cut to the clip rectangle; x1 and y1 are exclusive.
    int x0 = std::max(clip_x0, static_cast<int>(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
    int x1 = std::min(clip_x1, static_cast<int>(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
    int y0 = std::max(clip_y0, static_cast<int>(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
    int y1 = std::min(clip_y1, static_cast<int>(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // Pixel centres, top-left fill convention through the >= / > split on the edges.
        float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        // Weights of the three corners at the pixel centre. Dividing by the signed area makes them
        // positive inside for either winding, so both faces are drawn.
        float w0 = ((p[1].x - px) * (p[2].y - py) - (p[2].x - px) * (p[1].y - py)) / area;
        float w1 = ((p[2].x - px) * (p[0].y - py) - (p[0].x - px) * (p[2].y - py)) / area;
        float w2 = 1.0f - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        float u = w0 * v[0].tex_coord.x + w1 * v[1].tex_coord.x + w2 * v[2].tex_coord.x;
        float vv = w0 * v[0].tex_coord.y + w1 * v[1].tex_coord.y + w2 * v[2].tex_coord.y;
        std::array<float, 4> s = sample(u, vv);
        float src[4];
        // Channels are read by index from red onwards, so the colour type must keep red, green,
        // blue and alpha as adjacent bytes in that order.
        const std::uint8_t* c[3] = {&v[0].colour.red, &v[1].colour.red, &v[2].colour.red};
        for (int ch = 0; ch < 4; ++ch) {
          float vc = (w0 * c[0][ch] + w1 * c[1][ch] + w2 * c[2][ch]) / 255.0f;
          src[ch] = vc * s[static_cast<std::size_t>(ch)];
        }
        std::uint8_t* d = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4];
        float a = src[3];
        float da = static_cast<float>(d[3]) / 255.0f;
        // Coverage adds up: alpha 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
        float out_a = a + da * (1.0f - a);
        for (int ch = 0; ch < 3; ++ch) {
          float dc = static_cast<float>(d[ch]) / 255.0f;
          // Source colour is weighted by its alpha here, so it must not be premultiplied. The
          // result isn't divided by out_a: white at alpha 0.5 over transparent black stores colour
          // 128 and alpha 128.
          float oc = src[ch] * a + dc * (1.0f - a);  // same blend as the GPU pipeline
          d[ch] = static_cast<std::uint8_t>(std::lround(std::clamp(oc, 0.0f, 1.0f) * 255.0f));
        }
        d[3] = static_cast<std::uint8_t>(std::lround(std::clamp(out_a, 0.0f, 1.0f) * 255.0f));
      }
  }
}

}  // namespace uie
