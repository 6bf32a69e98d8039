/*
 * Loads a texture when its source is first asked for and keeps the outcome until it is released.
 * Releasing frees handles that were loaded and raises the generation.
 */
#include "uiengine/src/texture_database.h"

#include "uiengine/core.h"

namespace uie {

const LoadedTexture& TextureDatabase::Get(const String& source) {
  // An existing entry is returned as it is, so a failed load is neither retried nor logged again
  // before a release.
  auto [it, inserted] = textures_.try_emplace(source);
  if (inserted && render_interface_) {
    LoadedTexture& t = it->second;
    t.loaded = render_interface_->LoadTexture(t.handle, t.dimensions, source);
    if (!t.loaded) Log::Message(Log::Type::Warning, "Could not load texture '%s'", source.c_str());
  }
  return it->second;
}

bool TextureDatabase::Release(const String& source) {
  auto it = textures_.find(source);
  if (it == textures_.end()) return false;
  if (it->second.loaded && render_interface_) render_interface_->ReleaseTexture(it->second.handle);
  textures_.erase(it);
  ++generation_;
  return true;
}

void TextureDatabase::ReleaseAll() {
  for (auto& [source, t] : textures_)
    if (t.loaded && render_interface_) render_interface_->ReleaseTexture(t.handle);
  textures_.clear();
  ++generation_;
}

}  // namespace uie
