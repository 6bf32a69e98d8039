// Fonts over FreeType: faces by family, style and weight, sized handles with glyph metrics,
// kerning and a glyph atlas whose pages become textures of the render interface.
#pragma once

#include <map>
#include <optional>

#include "uiengine/interfaces.h"
#include "uiengine/property.h"
#include "uiengine/src/element_internals.h"

namespace uie {

class FontFace;

// One page of the glyph atlas: RGBA8 pixels, white with the coverage in alpha.
class FontAtlasPage {
 public:
  static constexpr int kSize = 512;
  FontAtlasPage();
  ~FontAtlasPage();
  // Finds room for a w x h bitmap; false when the page is full.
  bool Allocate(int w, int h, int& x, int& y);
  void Write(int x, int y, int w, int h, const unsigned char* coverage, int pitch);
  // The texture of the current pixels in a render interface, made again after changes.
  TextureHandle GetTexture(RenderInterface* render_interface);
  void ReleaseTextures();
  // Drops the records of textures without releasing them (their render interface is gone).
  void ForgetTextures() { textures_.clear(); }

 private:
  std::vector<std::uint8_t> pixels_;
  int shelf_x_ = 0, shelf_y_ = 0, shelf_height_ = 0;
  std::uint64_t version_ = 1;
  struct Uploaded {
    TextureHandle handle;
    std::uint64_t version;
  };
  std::map<RenderInterface*, Uploaded> textures_;
};

struct Glyph {
  float advance = 0.0f;
  int bitmap_left = 0, bitmap_top = 0, width = 0, height = 0;
  FontAtlasPage* page = nullptr;
  int atlas_x = 0, atlas_y = 0;
  unsigned int index = 0;       // glyph index in its face
  FontFace* face = nullptr;     // the face the glyph comes from (a fallback face for some)
  bool rasterised = false;
};

class FontFaceHandle {
 public:
  FontFaceHandle(FontFace* face, int size);
  ~FontFaceHandle();
  int GetSize() const { return size_; }
  float GetAscent() const { return ascent_; }
  float GetDescent() const { return descent_; }
  float GetLineHeight() const { return line_height_; }
  // Width of the string with letter spacing after every character; `prior` kerns the first
  // character against the one before it.
  float GetStringWidth(std::string_view text, float letter_spacing, char32_t prior = 0);
  // Appends quads for the string, baseline at `position`, to batches (one per atlas page). New
  // batches take their buffers from `spare` (emptied batches) while it has some.
  void GenerateString(std::string_view text, Vector2f position, Colourb colour, float letter_spacing,
                      std::vector<GeometryBatch>& batches, std::vector<FontAtlasPage*>& batch_pages,
                      std::vector<GeometryBatch>* spare = nullptr);
  const Glyph& GetGlyph(char32_t cp) {
    if (cp < kAsciiCount && ascii_glyphs_[cp]) return *ascii_glyphs_[cp];
    return LoadGlyph(cp);
  }
  float GetKerning(char32_t left, char32_t right) {
    if (!left || !has_kerning_) return 0.0f;
    if (left < kAsciiCount && right < kAsciiCount && !ascii_kerning_.empty()) {
      const float k = ascii_kerning_[left * kAsciiCount + right];
      if (k == k) return k;  // NaN: not looked up yet
    }
    return LoadKerning(left, right);
  }

 private:
  // Glyphs and kerning pairs of ASCII characters, the most text, are found in tables.
  static constexpr char32_t kAsciiCount = 128;
  const Glyph& LoadGlyph(char32_t cp);
  float LoadKerning(char32_t left, char32_t right);
  void Rasterise(Glyph& g);
  FontFace* face_;
  int size_;
  float ascent_ = 0, descent_ = 0, line_height_ = 0;
  std::unordered_map<char32_t, Glyph> glyphs_;
  std::unordered_map<std::uint64_t, float> kerning_;  // by the pair of code points
  bool has_kerning_ = false;
  const Glyph* ascii_glyphs_[kAsciiCount] = {};  // into glyphs_ (its nodes do not move)
  std::vector<float> ascii_kerning_;  // left * 128 + right; NaN until looked up
  std::vector<std::unique_ptr<FontAtlasPage>> pages_;
  void* ft_size_ = nullptr;  // FT_Size of face_ for this handle
  std::unordered_map<FontFace*, void*> fallback_sizes_;
  friend class FontFace;
  friend class FontEngine;
};

class FontEngine {
 public:
  static FontEngine& Get();
  bool LoadFace(const String& path, const String& family, std::optional<Style::FontStyle> style,
                Style::FontWeight weight, bool fallback);
  // The handle of the face nearest to the request (family by name, case-insensitive, then
  // style, then weight), or null when no face is loaded.
  FontFaceHandle* GetHandle(const String& family, Style::FontStyle style, int weight, float size);
  const std::vector<FontFace*>& GetFallbackFaces() const { return fallback_; }
  void ReleaseAll();
  void ReleaseTextures();

 private:
  FontEngine();
  ~FontEngine();
  void* library_ = nullptr;  // FT_Library
  void ForgetTextures();
  std::vector<std::unique_ptr<FontFace>> faces_;
  std::vector<FontFace*> fallback_;
  std::map<std::tuple<String, int, int, int>, FontFaceHandle*> lookup_;
  // The last lookup answered, asked again for most elements of a restyled tree.
  struct LastLookup {
    bool valid = false;
    String family;
    Style::FontStyle style = Style::FontStyle::Normal;
    int weight = 0, px = 0;
    FontFaceHandle* handle = nullptr;
  } last_;
};

}  // namespace uie
