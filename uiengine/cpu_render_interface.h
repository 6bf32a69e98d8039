// A render interface that draws into an RGBA buffer in memory: the reference renderer for
// tests without a GPU.
#pragma once

#include <map>

#include "uiengine/interfaces.h"

namespace uie {

class CpuRenderInterface : public RenderInterfaceCompatibility {
 public:
  CpuRenderInterface(int width, int height);

  void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices, TextureHandle texture,
                      const Vector2f& translation) override;
  void EnableScissorRegion(bool enable) override;
  void SetScissorRegion(int x, int y, int width, int height) override;
  // Answers sources registered with AddTextureSource; others fail.
  bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) override;
  bool GenerateTexture(TextureHandle& texture_handle, const std::uint8_t* source, const Vector2i& source_dimensions) override;
  void ReleaseTexture(TextureHandle texture_handle) override;
  void SetTransform(const Matrix4f* transform) override;

  // Makes `source` loadable with these pixels (RGBA8).
  void AddTextureSource(const String& source, std::vector<std::uint8_t> rgba, Vector2i dimensions);
  void Clear(Colourb colour);
  int width() const { return width_; }
  int height() const { return height_; }
  // RGBA8, straight alpha, rows top to bottom.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  Colourb Pixel(int x, int y) const;
  bool SavePng(const String& path) const;
  std::size_t live_textures() const { return textures_.size(); }

 private:
  struct Texture {
    std::vector<std::uint8_t> rgba;
    Vector2i size;
  };
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::map<TextureHandle, Texture> textures_;
  std::map<String, Texture> sources_;
  TextureHandle next_handle_ = 1;
  bool scissor_enabled_ = false;
  int scissor_[4] = {0, 0, 0, 0};
  bool has_transform_ = false;
  Matrix4f transform_ = Matrix4f::Identity();
};

}  // namespace uie
