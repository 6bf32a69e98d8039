/*
 * Turns UTF-8 text into textured quads with FreeType. FontEngine, a singleton, loads font files
 * into FontFace objects and picks the best match for a request; a face then hands out one
 * FontFaceHandle per pixel size, which caches glyph metrics, kerning and atlas pages. Metrics are
 * loaded when a code point is first measured, but its bitmap is rendered only when GenerateString
 * first draws it. The handles of a face share its one active FT_Size, so ActivateSize must run
 * before size-dependent FreeType calls. Callers get raw handle pointers, which stay valid until
 * ReleaseAll.
 */
#include "uiengine/src/font_engine.h"

#include <algorithm>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "uiengine/core.h"
#include "uiengine/src/string_utilities.h"

namespace uie {

// Owns a FreeType face together with the file bytes it reads from and the handles made for it,
// keyed by pixel size.
class FontFace {
 public:
  FontFace(FT_Face face, std::vector<unsigned char> data, String family, Style::FontStyle style, int weight)
      : face_(face), data_(std::move(data)), family_(std::move(family)), style_(style), weight_(weight) {}
  ~FontFace() {
    // Handles go first: their destructor calls FT_Done_Size on a size of this face, which
    // FT_Done_Face would already have freed. data_ is destroyed after this body, so the bytes
    // outlive the face.
    handles_.clear();
    FT_Done_Face(face_);
  }
  FontFaceHandle* GetHandle(int size) {
    auto& h = handles_[size];
    if (!h) h = std::make_unique<FontFaceHandle>(this, size);
    return h.get();
  }
  // With forget set, the texture records are dropped without calling the render interface;
  // otherwise each texture is released through it.
  void ReleaseTextures(bool forget) {
    for (auto& [size, h] : handles_)
      for (auto& p : h->pages_) forget ? p->ForgetTextures() : p->ReleaseTextures();
  }
  FT_Face face_;
  std::vector<unsigned char> data_;  // FreeType reads the face from this memory
  String family_;
  Style::FontStyle style_;
  int weight_;
  std::map<int, std::unique_ptr<FontFaceHandle>> handles_;
};

// --- atlas ---------------------------------------------------------------------------------

FontAtlasPage::FontAtlasPage() : pixels_(static_cast<std::size_t>(kSize) * kSize * 4, 0) {
  // Colour stays white even in clear pixels, so filtering at a glyph's edge blends alpha only and
  // does not darken it. Write later changes nothing but alpha.
  for (std::size_t i = 0; i < pixels_.size(); i += 4) pixels_[i] = pixels_[i + 1] = pixels_[i + 2] = 255;
}

// Calls every render interface still recorded, so these must be alive unless ForgetTextures ran
// before.
FontAtlasPage::~FontAtlasPage() { ReleaseTextures(); }

// Packs bitmaps left to right on shelves as tall as their tallest entry, and opens a new shelf
// below when the row is full. On an empty page a 10 x 12 bitmap lands at (1, 1) and moves shelf_x_
// to 11, so the next one on that shelf starts at x = 12. Space is never given back.
bool FontAtlasPage::Allocate(int w, int h, int& x, int& y) {
  w += 1;  // one pixel of clear border so bilinear sampling never bleeds
  h += 1;
  if (w > kSize || h > kSize) return false;
  if (shelf_x_ + w > kSize) {
    shelf_y_ += shelf_height_;
    shelf_x_ = 0;
    shelf_height_ = 0;
  }
  if (shelf_y_ + h > kSize) return false;
  x = shelf_x_ + 1;
  y = shelf_y_ + 1;
  shelf_x_ += w;
  shelf_height_ = std::max(shelf_height_, h);
  return true;
}

// The rectangle must be one that Allocate returned. Coverage goes to the fourth byte of each RGBA
// pixel: for (1, 1) that is (1 * 512 + 1) * 4 + 3 = 2055.
void FontAtlasPage::Write(int x, int y, int w, int h, const unsigned char* coverage, int pitch) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      pixels_[(static_cast<std::size_t>(y + r) * kSize + static_cast<std::size_t>(x + c)) * 4 + 3] = coverage[r * pitch + c];
  // Makes the textures uploaded so far stale; GetTexture compares this number with the one stored
  // at upload.
  ++version_;
}

// Keeps one texture per render interface and uploads the whole page again if it was written to
// since. After a failed upload no record is kept, so the next call tries again.
TextureHandle FontAtlasPage::GetTexture(RenderInterface* ri) {
  if (!ri) return 0;
  auto it = textures_.find(ri);
  if (it != textures_.end() && it->second.version == version_) return it->second.handle;
  if (it != textures_.end()) {
    ri->ReleaseTexture(it->second.handle);
    textures_.erase(it);
  }
  TextureHandle handle = 0;
  if (!ri->GenerateTexture(handle, pixels_.data(), Vector2i(kSize, kSize))) return 0;
  textures_[ri] = {handle, version_};
  return handle;
}

void FontAtlasPage::ReleaseTextures() {
  for (auto& [ri, t] : textures_) ri->ReleaseTexture(t.handle);
  textures_.clear();
}

// --- sized handles -------------------------------------------------------------------------

namespace {
// Creates the FT_Size on first use, keeps it in the caller's slot and makes it the face's current
// size. If creation fails the slot stays null and a later call retries.
FT_Size ActivateSize(FontFace* face, void*& slot, int size) {
  if (!slot) {
    FT_Size s = nullptr;
    if (FT_New_Size(face->face_, &s) != 0) return nullptr;
    FT_Activate_Size(s);
    // A width of 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(face->face_, 0, static_cast<FT_UInt>(size));
    slot = s;
  }
  FT_Activate_Size(static_cast<FT_Size>(slot));
  return static_cast<FT_Size>(slot);
}
}  // namespace

FontFaceHandle::FontFaceHandle(FontFace* face, int size) : face_(face), size_(size) {
  has_kerning_ = FT_HAS_KERNING(face_->face_);
  if (FT_Size s = ActivateSize(face_, ft_size_, size)) {
    // FreeType metrics are in 1/64 pixel, so 1216 becomes 19. Its descender is negative below the
    // baseline, hence the sign change; without a size all three metrics stay 0.
    ascent_ = static_cast<float>(s->metrics.ascender) / 64.0f;
    descent_ = -static_cast<float>(s->metrics.descender) / 64.0f;
    line_height_ = static_cast<float>(s->metrics.height) / 64.0f;
  }
}

FontFaceHandle::~FontFaceHandle() {
  // FT_Size objects belong to their faces and go with them; the fallback ones are released
  // here while those faces are still alive (faces are destroyed together at shutdown).
  if (ft_size_) FT_Done_Size(static_cast<FT_Size>(ft_size_));
}

// Finds the glyph in the face itself or else in the first fallback face that has it, and caches
// the metrics. Nothing is rendered here.
const Glyph& FontFaceHandle::LoadGlyph(char32_t cp) {
  auto it = glyphs_.find(cp);
  if (it != glyphs_.end()) return it->second;
  Glyph g;
  FontFace* source = face_;
  void** size_slot = &ft_size_;
  FT_UInt index = FT_Get_Char_Index(face_->face_, cp);
  // Index 0 means the face lacks the character. If no fallback has it either, index 0 of the own
  // face is loaded, which is the font's missing-glyph shape.
  if (index == 0) {
    for (FontFace* f : FontEngine::Get().GetFallbackFaces()) {
      if (f == face_) continue;
      FT_UInt i = FT_Get_Char_Index(f->face_, cp);
      if (i != 0) {
        source = f;
        index = i;
        // Inserts a null slot on first use for ActivateSize to fill. The pointer holds because
        // unordered_map elements do not move on a rehash.
        size_slot = &fallback_sizes_[f];
        break;
      }
    }
  }
  g.face = source;
  g.index = index;
  if (ActivateSize(source, *size_slot, size_) && FT_Load_Glyph(source->face_, index, FT_LOAD_DEFAULT) == 0)
    g.advance = static_cast<float>(source->face_->glyph->advance.x) / 64.0f;
  const Glyph& stored = glyphs_.emplace(cp, g).first->second;
  if (cp < kAsciiCount) ascii_glyphs_[cp] = &stored;
  return stored;
}

float FontFaceHandle::LoadKerning(char32_t left, char32_t right) {
  // Packs the pair into 64 bits, left in the upper half: 'A' (0x41) and 'V' (0x56) give
  // 0x4100000056.
  const std::uint64_t key = (static_cast<std::uint64_t>(left) << 32) | right;
  auto it = kerning_.find(key);
  if (it == kerning_.end()) {
    float value = 0.0f;
    const Glyph& a = GetGlyph(left);
    const Glyph& b = GetGlyph(right);
    FT_Vector k;
    // Only pairs drawn wholly from the own face are kerned, since glyph indices mean nothing in
    // another face. Other pairs are cached as 0.
    if (a.face == b.face && a.face == face_) {
      // Kerning is scaled by the active size, which another handle of this face may have changed
      // since.
      ActivateSize(face_, ft_size_, size_);
      if (FT_Get_Kerning(face_->face_, a.index, b.index, FT_KERNING_DEFAULT, &k) == 0) value = static_cast<float>(k.x) / 64.0f;
    }
    it = kerning_.emplace(key, value).first;
  }
  if (left < kAsciiCount && right < kAsciiCount) {
    // The table of 128 * 128 floats is allocated at the first ASCII pair, so handles without
    // kerning never pay for it. 'A' followed by 'V' is entry 65 * 128 + 86 = 8406.
    if (ascii_kerning_.empty()) ascii_kerning_.assign(kAsciiCount * kAsciiCount, std::numeric_limits<float>::quiet_NaN());
    ascii_kerning_[left * kAsciiCount + right] = it->second;
  }
  return it->second;
}

// Adds up the same kerning, advance and spacing by which GenerateString moves its pen, so the two
// must change together. DecodeUtf8 moves i forward.
float FontFaceHandle::GetStringWidth(std::string_view text, float letter_spacing, char32_t prior) {
  float width = 0.0f;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf8(text, i);
    width += GetKerning(prior, cp) + GetGlyph(cp).advance + letter_spacing;
    prior = cp;
  }
  return width;
}

void FontFaceHandle::Rasterise(Glyph& g) {
  // Set before anything can fail, so a glyph that cannot be rendered is not tried again at each
  // draw; it keeps a null page and still advances the pen.
  g.rasterised = true;
  void*& slot = g.face == face_ ? ft_size_ : fallback_sizes_[g.face];
  if (!ActivateSize(g.face, slot, size_)) return;
  FT_Face f = g.face->face_;
  if (FT_Load_Glyph(f, g.index, FT_LOAD_DEFAULT) != 0 || FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
  const FT_Bitmap& bm = f->glyph->bitmap;
  g.bitmap_left = f->glyph->bitmap_left;
  g.bitmap_top = f->glyph->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.height = static_cast<int>(bm.rows);
  // Blank glyphs such as the space, and bitmaps that are not 8-bit grey, get no atlas space and
  // hence no quad.
  if (g.width == 0 || g.height == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) {
    g.width = g.height = 0;
    return;
  }
  // Tries the newest page, then a fresh one. Earlier pages are not searched again, and page
  // pointers in glyphs survive growth of pages_ because the pages are held by unique_ptr.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (pages_.empty() || attempt == 1) pages_.push_back(std::make_unique<FontAtlasPage>());
    if (pages_.back()->Allocate(g.width, g.height, g.atlas_x, g.atlas_y)) {
      g.page = pages_.back().get();
      g.page->Write(g.atlas_x, g.atlas_y, g.width, g.height, bm.buffer, bm.pitch);
      return;
    }
  }
  g.width = g.height = 0;  // larger than a page
}

// batches and batch_pages run in parallel: batches[b] holds the quads of batch_pages[b]. Pass both
// back together to append more text to the same batches.
void FontFaceHandle::GenerateString(std::string_view text, Vector2f position, Colourb colour, float letter_spacing,
                                    std::vector<GeometryBatch>& batches, std::vector<FontAtlasPage*>& batch_pages,
                                    std::vector<GeometryBatch>* spare) {
  float pen = position.x;
  char32_t prior = 0;
  constexpr float inv = 1.0f / FontAtlasPage::kSize;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf8(text, i);
    pen += GetKerning(prior, cp);
    prior = cp;
    // The cast is legal because the glyph lives as a non-const value in glyphs_; Rasterise fills
    // in its bitmap fields there.
    Glyph& g = const_cast<Glyph&>(GetGlyph(cp));
    if (!g.rasterised) Rasterise(g);
    if (g.page && g.width > 0) {
      std::size_t b = 0;
      while (b < batch_pages.size() && batch_pages[b] != g.page) ++b;
      if (b == batch_pages.size()) {
        batch_pages.push_back(g.page);
        if (spare && !spare->empty()) {
          batches.push_back(std::move(spare->back()));
          spare->pop_back();
          // clear() keeps the capacity, which is the point of reusing a spare batch.
          batches.back().vertices.clear();
          batches.back().indices.clear();
          batches.back().texture = 0;
        } else {
          batches.emplace_back();
        }
      }
      GeometryBatch& batch = batches[b];
      if (batch.vertices.capacity() < batch.vertices.size() + 4) {
        // Room for the rest of the string, and at least twice what the batch holds: a text
        // drawn line by line into one batch grows it a logarithmic number of times.
        const std::size_t rest = text.size() - i + 1;
        batch.vertices.reserve(std::max(batch.vertices.size() + 4 * rest, 2 * batch.vertices.capacity()));
        batch.indices.reserve(std::max(batch.indices.size() + 6 * rest, 2 * batch.indices.capacity()));
      }
      // Quads sit on whole pixels so that texels map one to one, while pen keeps its fraction so
      // rounding errors do not add up. A pen of 10.6 with bitmap_left 1 gives x0 = 12. y grows
      // downwards, so bitmap_top is subtracted from the baseline.
      float x0 = std::round(pen) + static_cast<float>(g.bitmap_left);
      float y0 = std::round(position.y) - static_cast<float>(g.bitmap_top);
      float x1 = x0 + static_cast<float>(g.width), y1 = y0 + static_cast<float>(g.height);
      float u0 = static_cast<float>(g.atlas_x) * inv, v0 = static_cast<float>(g.atlas_y) * inv;
      float u1 = static_cast<float>(g.atlas_x + g.width) * inv, v1 = static_cast<float>(g.atlas_y + g.height) * inv;
      // Written in place: room was made above.
      const std::size_t first_vertex = batch.vertices.size(), first_index = batch.indices.size();
      // Indices count from the start of the batch, which may already hold other quads.
      const int base = static_cast<int>(first_vertex);
      batch.vertices.resize(first_vertex + 4);
      batch.indices.resize(first_index + 6);
      Vertex* v = batch.vertices.data() + first_vertex;
      v[0] = {{x0, y0}, colour, {u0, v0}};
      v[1] = {{x1, y0}, colour, {u1, v0}};
      v[2] = {{x1, y1}, colour, {u1, v1}};
      v[3] = {{x0, y1}, colour, {u0, v1}};
      int* index = batch.indices.data() + first_index;
      index[0] = base;
      index[1] = base + 1;
      index[2] = base + 2;
      index[3] = base;
      index[4] = base + 2;
      index[5] = base + 3;
    }
    pen += g.advance + letter_spacing;
  }
}

// --- engine --------------------------------------------------------------------------------

FontEngine& FontEngine::Get() {
  static FontEngine engine;
  return engine;
}

FontEngine::FontEngine() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) Log::Message(Log::Type::Error, "FreeType could not be initialised");
  library_ = lib;
}

FontEngine::~FontEngine() {
  // At exit the render interfaces may be gone already: forget their textures, do not release them.
  ForgetTextures();
  ReleaseAll();
  // Comes last, because the faces must be closed while the library still exists.
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool FontEngine::LoadFace(const String& path, const String& family, std::optional<Style::FontStyle> style,
                          Style::FontWeight weight, bool fallback) {
  if (!library_) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Log::Message(Log::Type::Error, "Could not open font face '%s'", path.c_str());
    return false;
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FT_Face face = nullptr;
  if (data.empty() || FT_New_Memory_Face(static_cast<FT_Library>(library_), data.data(), static_cast<FT_Long>(data.size()), 0, &face) != 0) {
    Log::Message(Log::Type::Error, "'%s' is not a font face FreeType can read", path.c_str());
    return false;
  }
  // Without a Unicode charmap the first one is used, so lookups by code point may still find
  // something.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
  String name = family.empty() ? String(face->family_name ? face->family_name : "") : family;
  Style::FontStyle s = style ? *style : ((face->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic : Style::FontStyle::Normal);
  int w = static_cast<int>(weight);
  // Auto takes the weight from the font's bold flag: 700 if set, else 400.
  if (weight == Style::FontWeight::Auto) w = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  // Moving the vector keeps its heap buffer, so the address FreeType was given stays valid.
  faces_.push_back(std::make_unique<FontFace>(face, std::move(data), ToLower(name), s, w));
  if (fallback) fallback_.push_back(faces_.back().get());
  // The new face may suit earlier requests better, including those answered with null, so cached
  // answers are dropped.
  lookup_.clear();
  last_.valid = false;
  return true;
}

FontFaceHandle* FontEngine::GetHandle(const String& family, Style::FontStyle style, int weight, float size) {
  // Sizes are rounded to whole pixels, at least 1: 15.6 gives 16 and 0.3 gives 1.
  int px = std::max(1, static_cast<int>(std::lround(size)));
  if (last_.valid && last_.px == px && last_.weight == weight && last_.style == style && last_.family == family)
    return last_.handle;
  auto remember = [&](FontFaceHandle* h) {
    last_.valid = true;
    last_.family = family;
    last_.style = style;
    last_.weight = weight;
    last_.px = px;
    last_.handle = h;
    return h;
  };
  // The key holds the family as spelled by the caller, so "Sans" and "sans" take two entries that
  // lead to the same handle.
  auto key = std::make_tuple(family, static_cast<int>(style), weight, px);
  if (auto it = lookup_.find(key); it != lookup_.end()) return remember(it->second);
  String name = ToLower(Trim(family));
  FontFace* best = nullptr;
  long best_score = 0;
  for (auto& f : faces_) {
    // Family first, then style, then the nearest weight.
    long score = (f->family_ == name ? 100000 : 0) + (f->style_ == style ? 10000 : 0) +
                 (2000 - std::abs(f->weight_ - weight)) - (f->family_ != name && fallback_.end() != std::find(fallback_.begin(), fallback_.end(), f.get()) ? 1 : 0);
    if (!best || score > best_score) {
      best = f.get();
      best_score = score;
    }
  }
  FontFaceHandle* h = best ? best->GetHandle(px) : nullptr;
  lookup_[key] = h;
  return remember(h);
}

// The pixels stay in the pages, so GetTexture can upload them again on demand.
void FontEngine::ReleaseTextures() {
  for (auto& f : faces_) f->ReleaseTextures(false);
}

void FontEngine::ForgetTextures() {
  for (auto& f : faces_) f->ReleaseTextures(true);
}

// Ends the life of every handle given out, so the cached pointers go first. The library stays open
// and LoadFace can be used again.
void FontEngine::ReleaseAll() {
  lookup_.clear();
  last_.valid = false;
  fallback_.clear();
  // Handles hold sizes of other faces, so every handle goes before any face.
  for (auto& f : faces_) {
    for (auto& [size, h] : f->handles_) {
      for (auto& [other, slot] : h->fallback_sizes_)
        if (slot) FT_Done_Size(static_cast<FT_Size>(slot));
      h->fallback_sizes_.clear();
    }
    f->handles_.clear();
  }
  faces_.clear();
}

}  // namespace uie
