// Textures by source name, loaded through a render interface on first use.
#pragma once

#include <map>

#include "uiengine/interfaces.h"

namespace uie {

struct LoadedTexture {
  TextureHandle handle = 0;
  Vector2i dimensions;
  bool loaded = false;  // false: loading failed (retried after a release)
};

class TextureDatabase {
 public:
  explicit TextureDatabase(RenderInterface* render_interface) : render_interface_(render_interface) {}
  ~TextureDatabase() { ReleaseAll(); }
  // The texture for a source, loading it on first use.
  const LoadedTexture& Get(const String& source);
  bool Release(const String& source);
  void ReleaseAll();
  RenderInterface* render_interface() const { return render_interface_; }
  // Changes whenever a texture is released, so users can drop handles they hold.
  std::uint64_t generation() const { return generation_; }

 private:
  RenderInterface* render_interface_;
  std::map<String, LoadedTexture> textures_;
  std::uint64_t generation_ = 0;
};

}  // namespace uie
