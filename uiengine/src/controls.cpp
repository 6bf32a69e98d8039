// Replaced elements and form controls: "img", "svg" and the single-line text "input".
#include <algorithm>
#include <cmath>
#include <cstring>

#include "uiengine/controls.h"
#include "uiengine/core.h"
#include "uiengine/src/element_internals.h"
#include "uiengine/src/font_engine.h"
#include "uiengine/src/geometry.h"
#include "uiengine/src/painter.h"
#include "uiengine/src/string_utilities.h"
#include "uiengine/src/svg_document.h"
#include "uiengine/src/texture_database.h"

namespace uie {
namespace {

// An image whose texture comes from the render interface's LoadTexture, by source.
class ElementImage final : public Element {
 public:
  using Element::Element;

 protected:
  // The texture isn't cached here: Texture looks it up by the current src on each use, so a new
  // source only needs a new layout.
  void OnAttributeChange(const ElementAttributes& changed) override {
    if (changed.count("src")) DirtyLayout();
  }
  // Returns true even without a loaded texture, so a missing image takes part in layout as 0x0.
  bool GetIntrinsicDimensions(Vector2f& d) override {
    const LoadedTexture* t = Texture();
    d = t && t->loaded ? Vector2f(static_cast<float>(t->dimensions.x), static_cast<float>(t->dimensions.y)) : Vector2f();
    return true;
  }
  void OnRender() override {
    const LoadedTexture* t = Texture();
    if (!t || !t->loaded) return;
    const RenderState& s = Painter::Current();
    const ComputedValues& v = GetComputedValues();
    GeometryBatch b;
    // White leaves the texels unchanged when no image-color is set.
    Colourb tint = v.has_image_color ? v.image_color : Colourb(255, 255, 255);
    GenerateQuad(b, GetBox().GetPosition(BoxArea::Content), GetBox().GetSize(), MultiplyAlpha(tint, s.opacity));
    b.texture = t->handle;
    Painter::Draw(b);
  }

 private:
  // Resolves src against the owner document, or uses it as written when there is none. Null means
  // no context or no src; a non-null result can still be an image that failed to load, so callers
  // check loaded too.
  const LoadedTexture* Texture() {
    Context* ctx = GetContext();
    String src = GetAttribute("src");
    if (!ctx || src.empty()) return nullptr;
    String path = GetOwnerDocument() ? GetOwnerDocument()->ResolvePath(src) : src;
    return &ctx->textures().Get(path);
  }
};

// A vector icon from a file, rasterised at its box size and tinted with image-color when
// set, else with color.
class ElementSvg final : public Element {
 public:
  using Element::Element;
  // The texture goes back through the render interface that made it, so that interface must
  // outlive this element.
  ~ElementSvg() override { Release(); }

 protected:
  // Clearing loaded_path_ makes the next Load read the file again, even if src was set to the same
  // path.
  void OnAttributeChange(const ElementAttributes& changed) override {
    if (!changed.count("src")) return;
    Release();
    document_.Clear();
    loaded_path_.clear();
    DirtyLayout();
  }
  // Layout can ask for the size before the first render, so the file is loaded here as well as in
  // OnRender.
  bool GetIntrinsicDimensions(Vector2f& d) override {
    Load();
    d = intrinsic_;
    return true;
  }
  void OnRender() override {
    Load();
    if (!document_.IsLoaded()) return;
    const RenderState& s = Painter::Current();
    Vector2f size = GetBox().GetSize();
    // The bitmap needs whole pixels while the quad keeps the exact box size: a 23.6 wide box gets
    // a 24 pixel texture drawn 23.6 wide.
    Vector2i px(static_cast<int>(std::lround(size.x)), static_cast<int>(std::lround(size.y)));
    if (px.x <= 0 || px.y <= 0) return;
    // A texture is reused until the rounded size or the render interface changes, as a handle
    // means nothing to another interface. After a failed attempt texture_ is still 0, so the next
    // render tries again.
    if (!texture_ || px != texture_size_ || s.render_interface != render_interface_) Rasterise(px, s.render_interface);
    if (!texture_) return;
    GeometryBatch b;
    GenerateQuad(b, GetBox().GetPosition(BoxArea::Content), size, MultiplyAlpha(GetComputedValues().ImageTint(), s.opacity));
    b.texture = texture_;
    Painter::Draw(b);
  }

 private:
  // Cheap to call repeatedly: work is done only when the resolved path differs from the last one
  // tried.
  void Load() {
    String src = GetAttribute("src");
    String path = GetOwnerDocument() ? GetOwnerDocument()->ResolvePath(src) : src;
    if (path == loaded_path_) return;
    // Recorded before loading, so a file that fails to load isn't read again on every layout and
    // render.
    loaded_path_ = path;
    document_.Clear();
    intrinsic_ = {};
    if (path.empty()) return;
    if (document_.Load(path)) intrinsic_ = document_.GetIntrinsicSize();
  }
  // Drops the old texture first. The size and interface are stored only on success, which keeps
  // them in step with texture_.
  void Rasterise(Vector2i px, RenderInterface* ri) {
    Release();
    std::vector<std::uint8_t> rgba;
    if (document_.Rasterise(px, rgba) && ri && ri->GenerateTexture(texture_, rgba.data(), px)) {
      texture_size_ = px;
      render_interface_ = ri;
    }
  }
  // Can be called repeatedly: the handle and interface are reset together, so a second call does
  // nothing.
  void Release() {
    if (texture_ && render_interface_) render_interface_->ReleaseTexture(texture_);
    texture_ = 0;
    render_interface_ = nullptr;
  }

  SvgDocument document_;
  // Resolved path of the last load attempt, successful or not.
  String loaded_path_;
  Vector2f intrinsic_;
  TextureHandle texture_ = 0;
  Vector2i texture_size_;
  // Interface that created texture_; not owned, and null while there is no texture.
  RenderInterface* render_interface_ = nullptr;
};

// A single-line text field ("input" of type text or password; other types are plain boxes).
// The "value" attribute follows every edit and every edit sends "change".
class ElementTextInput final : public Element {
 public:
  using Element::Element;

 protected:
  // A missing type counts as text. For other types the sizing, editing and drawing below are
  // switched off.
  bool IsTextInput() const override {
    String type = GetAttribute("type", "text");
    return type == "text" || type == "password";
  }
  // Takes values set from outside and puts the caret at the end. A value equal to value_ is
  // ignored, which keeps the caret in place when Changed writes an edit back to the attribute.
  void OnAttributeChange(const ElementAttributes& changed) override {
    auto it = changed.find("value");
    if (it == changed.end() || it->second == value_) return;
    value_ = it->second;
    caret_ = anchor_ = value_.size();
    DirtyGeometry();
  }
  bool GetIntrinsicDimensions(Vector2f& d) override {
    if (!IsTextInput()) return false;
    d = {150.0f, GetComputedValues().line_height};
    return true;
  }
  bool HandlesKey(int key) const override {
    return IsTextInput() && (key == Input::KI_LEFT || key == Input::KI_RIGHT || key == Input::KI_HOME ||
                             key == Input::KI_END || key == Input::KI_BACK || key == Input::KI_DELETE);
  }
  void ProcessDefaultAction(Event& event) override {
    // Events that reach this element on behalf of another target must not edit the text.
    if (!IsTextInput() || event.GetTargetElement() != this) return;
    switch (event.GetId()) {
      case EventId::Textinput: Insert(event.GetParameter<String>("text", {})); break;
      case EventId::Keydown: Key(event.GetParameter<int>("key_identifier", 0), event.GetParameter<int>("ctrl_key", 0) != 0,
                                 event.GetParameter<int>("shift_key", 0) != 0); break;
      case EventId::Focus: GetSystemInterface()->ActivateKeyboard(GetAbsoluteOffset(), GetComputedValues().line_height); break;
      case EventId::Blur: GetSystemInterface()->DeactivateKeyboard(); break;
      default: break;
    }
  }
  void OnRender() override {
    if (!IsTextInput()) return;
    const ComputedValues& v = GetComputedValues();
    FontFaceHandle* font = FontEngine::Get().GetHandle(v.font_family, v.font_style, v.font_weight, v.font_size);
    if (!font) return;
    const RenderState& s = Painter::Current();
    String shown = Displayed(value_);
    Vector2f origin = GetBox().GetPosition(BoxArea::Content);
    // Centres the ascent plus descent in the content box. With height 20, ascent 12 and descent 4,
    // the baseline is (20 - 16) / 2 + 12 = 14 below the top.
    float baseline = origin.y + (GetBox().GetSize().y - (font->GetAscent() + font->GetDescent())) / 2.0f + font->GetAscent();
    // Measures the displayed form of the text before a byte offset, so caret and selection line up
    // with the asterisks of a password.
    auto x_at = [&](std::size_t byte) { return origin.x + font->GetStringWidth(Displayed(value_.substr(0, byte)), v.letter_spacing); };
    const bool focused = IsPseudoClassSet("focus");
    // Drawn before the text so that the glyphs stay on top of the highlight.
    if (focused && caret_ != anchor_) {
      GeometryBatch sel;
      float a = x_at(std::min(caret_, anchor_)), b = x_at(std::max(caret_, anchor_));
      GenerateQuad(sel, {a, baseline - font->GetAscent()}, {b - a, font->GetAscent() + font->GetDescent()},
                   MultiplyAlpha(Colourb(v.color.red, v.color.green, v.color.blue, 80), s.opacity));
      Painter::Draw(sel);
    }
    std::vector<GeometryBatch> batches;
    std::vector<FontAtlasPage*> pages;
    font->GenerateString(shown, {origin.x, baseline}, MultiplyAlpha(v.color, s.opacity), v.letter_spacing, batches, pages);
    for (std::size_t i = 0; i < batches.size(); ++i) {
      // batches and pages run in parallel: each batch samples the atlas page at the same index.
      batches[i].texture = pages[i]->GetTexture(s.render_interface);
      Painter::Draw(batches[i]);
    }
    if (focused) {
      GeometryBatch caret;
      // Rounding x puts the one pixel wide bar on a whole pixel column.
      GenerateQuad(caret, {std::round(x_at(caret_)), baseline - font->GetAscent()}, {1.0f, font->GetAscent() + font->GetDescent()},
                   MultiplyAlpha(v.color, s.opacity));
      Painter::Draw(caret);
    }
  }

 private:
  // Masks with one asterisk per code point, not per byte; DecodeUtf8 moves i past each code point.
  String Displayed(const String& text) const {
    if (GetAttribute("type") != "password") return text;
    String masked;
    for (std::size_t i = 0; i < text.size();) {
      DecodeUtf8(text, i);
      masked += '*';
    }
    return masked;
  }
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the code point. In the
  // bytes 61 C3 A9, offset 3 passes A9 and stops at 1.
  std::size_t Previous(std::size_t i) const {
    if (i == 0) return 0;
    do --i;
    while (i > 0 && (static_cast<unsigned char>(value_[i]) & 0xC0) == 0x80);
    return i;
  }
  // Counterpart of Previous: in the bytes 61 C3 A9, offset 1 moves to 3. At the end it stays
  // there.
  std::size_t Next(std::size_t i) const {
    if (i >= value_.size()) return value_.size();
    DecodeUtf8(value_, i);
    return i;
  }
  // Runs after value_ and the caret are final. The attribute is written before the event goes out,
  // so a listener that reads it finds the new text.
  void Changed() {
    SetAttribute("value", value_);
    DirtyGeometry();
    DispatchEvent(EventId::Change, {{"value", value_}});
  }
  // Returns whether anything was removed, but doesn't report the edit: the caller must call
  // Changed.
  bool DeleteSelection() {
    if (caret_ == anchor_) return false;
    std::size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
    value_.erase(a, b - a);
    caret_ = anchor_ = a;
    return true;
  }
  void Insert(const String& text) {
    // A single-line field takes no line breaks or other control characters.
    String clean;
    for (std::size_t i = 0; i < text.size();) {
      char32_t c = DecodeUtf8(text, i);
      if (c >= 0x20 && c != 0x7F) AppendUtf8(clean, c);
    }
    // Input with nothing printable, such as a lone line break, must not wipe out the selection.
    if (clean.empty()) return;
    // Leaves caret_ at the start of the removed range, which is where the new text belongs.
    DeleteSelection();
    value_.insert(caret_, clean);
    caret_ = anchor_ = caret_ + clean.size();
    Changed();
  }
  void Key(int key, bool ctrl, bool shift) {
    auto move = [&](std::size_t to) {
      caret_ = to;
      // With shift held the anchor stays behind, so the move extends the selection.
      if (!shift) anchor_ = to;
      DirtyGeometry();
    };
    switch (key) {
      // Without shift, a selection collapses to its left edge instead of moving one further: caret
      // 5 and anchor 2 give 2.
      case Input::KI_LEFT: move(!shift && caret_ != anchor_ ? std::min(caret_, anchor_) : Previous(caret_)); break;
      case Input::KI_RIGHT: move(!shift && caret_ != anchor_ ? std::max(caret_, anchor_) : Next(caret_)); break;
      case Input::KI_HOME: move(0); break;
      case Input::KI_END: move(value_.size()); break;
      case Input::KI_BACK:
        if (!DeleteSelection()) {
          // At the start there is nothing to delete, so no change event is sent.
          if (caret_ == 0) return;
          std::size_t p = Previous(caret_);
          value_.erase(p, caret_ - p);
          caret_ = anchor_ = p;
        }
        Changed();
        break;
      case Input::KI_DELETE:
        if (!DeleteSelection()) {
          if (caret_ >= value_.size()) return;
          value_.erase(caret_, Next(caret_) - caret_);
        }
        Changed();
        break;
      case Input::KI_A:
        if (ctrl) { anchor_ = 0; caret_ = value_.size(); DirtyGeometry(); }
        break;
      case Input::KI_C:
      case Input::KI_X:
        // Password text never reaches the clipboard, and cutting it leaves the value as it is.
        if (ctrl && caret_ != anchor_ && GetAttribute("type") != "password") {
          GetSystemInterface()->SetClipboardText(value_.substr(std::min(caret_, anchor_), std::max(caret_, anchor_) - std::min(caret_, anchor_)));
          if (key == Input::KI_X && DeleteSelection()) Changed();
        }
        break;
      case Input::KI_V:
        if (ctrl) {
          String text;
          GetSystemInterface()->GetClipboardText(text);
          // Pasting goes through Insert, so it replaces the selection and loses control characters
          // just as typing does.
          Insert(text);
        }
        break;
      default: break;
    }
  }

  // Working copy of the "value" attribute: edits alter it first, then Changed publishes it.
  String value_;
  std::size_t caret_ = 0, anchor_ = 0;  // byte offsets at code point boundaries
};

}  // namespace

// Tags match exactly, including case. Null means the tag is not one of these controls.
ElementPtr CreateControlElement(const String& tag) {
  if (tag == "img") return ElementPtr(new ElementImage(tag));
  if (tag == "svg") return ElementPtr(new ElementSvg(tag));
  if (tag == "input") return ElementPtr(new ElementTextInput(tag));
  if (tag == "select") return ElementPtr(new ElementFormControlSelect(tag));
  return nullptr;
}

}  // namespace uie
