// Inline formatting (CSS 2 §9.4.2, §10.8, CSS Text §4): text and inline boxes broken into line
// boxes, with white-space processing, text-transform, letter-spacing, line-height and text-align.
#include <algorithm>
#include <cmath>

#include "uiengine/src/font_engine.h"
#include "uiengine/src/layout_engine.h"
#include "uiengine/src/scratch_vector.h"
#include "uiengine/src/string_utilities.h"

namespace uie {
namespace {

struct FontMetrics {
  FontFaceHandle* font = nullptr;
  float ascent = 0, descent = 0, line_height = 0, letter_spacing = 0;
};

FontMetrics MetricsOf(const ComputedValues& v) {
  FontMetrics m;
  m.font = v.font;
  if (m.font) {
    m.ascent = m.font->GetAscent();
    m.descent = m.font->GetDescent();
  } else {
    m.ascent = v.font_size * 0.8f;
    m.descent = v.font_size * 0.2f;
  }
  m.line_height = v.line_height;
  m.letter_spacing = v.letter_spacing;
  return m;
}

// The advance of a piece of text; `prior` is the character before it on the line, so that a line
// measured word by word is as wide as the same line measured (and drawn) whole.
float Width(const FontMetrics& m, std::string_view s, char32_t prior = 0) {
  return m.font ? m.font->GetStringWidth(s, m.letter_spacing, prior) : 0.0f;
}

char32_t LastCharacter(std::string_view s) {
  char32_t last = 0;
  for (std::size_t i = 0; i < s.size();) last = DecodeUtf8(s, i);
  return last;
}

char32_t ChangeCase(char32_t c, bool upper) {
  auto shift = [&](char32_t lo_first, char32_t lo_last, char32_t delta) -> char32_t {
    if (upper && c >= lo_first && c <= lo_last) return c - delta;
    if (!upper && c >= lo_first - delta && c <= lo_last - delta) return c + delta;
    return c;
  };
  if (c < 0x80) return shift('a', 'z', 32);
  if (c >= 0xC0 && c <= 0xFE && c != 0xD7 && c != 0xF7) return shift(0xE0, 0xFE, 32);
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    bool is_lower = odd_lower ? (c % 2 == 0) : (c % 2 == 1);
    if (upper && is_lower) return c - 1;
    if (!upper && !is_lower) return c + 1;
  }
  return c;
}

String TransformText(const String& s, Style::TextTransform t, bool& word_start) {
  if (t == Style::TextTransform::None) return s;
  String out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = DecodeUtf8(s, i);
    bool space = c == ' ' || c == '\t' || c == '\n';
    if (t == Style::TextTransform::Uppercase) c = ChangeCase(c, true);
    else if (t == Style::TextTransform::Lowercase) c = ChangeCase(c, false);
    else if (word_start && !space) c = ChangeCase(c, true);
    word_start = space;
    AppendUtf8(out, c);
  }
  return out;
}

struct Item {
  enum Kind { Text, Open, Close, Atomic, Break, Block, Anchor } kind;
  Element* element;
  String text;
  FontMetrics metrics;
  bool wrap = true;
  bool collapse = true;
  float edge = 0.0f;  // Open/Close: margin + border + padding on that side
  bool break_before = false;  // Atomic, and Text after one: the line may break before it
};

bool Wraps(const ComputedValues& v) { return v.white_space != Style::WhiteSpace::Nowrap && v.white_space != Style::WhiteSpace::Pre; }

// CSS Text 3 §5.1: there is a soft wrap opportunity before and after an atomic inline, which
// the white-space of the nearest common ancestor of the two sides allows or suppresses. Both
// lie in the block's inline content, so the block is the farthest that ancestor can be.
bool BreakAllowedBetween(const Element* block, const Element* before, const Element* after) {
  for (const Element* p = after->GetParentNode(); p && p != block; p = p->GetParentNode()) {
    for (const Element* q = before->GetParentNode(); q && q != block; q = q->GetParentNode())
      if (q == p) return Wraps(p->internals().computed);
  }
  return Wraps(block->internals().computed);
}

struct Builder {
  Element* block;
  float content_width, content_height;
  bool measuring;
  ScratchVector<Item> items;
  const std::vector<Element*>* run = nullptr;  // the run being laid out (it outlives the lines)
  bool last_space = true;  // collapsible white space at the start of a line is dropped
  bool word_start = true;
  const Element* last_atomic = nullptr;  // the atomic inline just before, with no text since
  const Element* last_content = nullptr;  // the text or atomic inline just before on the line

  void AddText(Element* text_node) {
    if (!measuring) text_node->internals().layout.lines.clear();  // nested ones too, not only the run's
    const ComputedValues& v = text_node->internals().computed;
    const String& raw = static_cast<ElementText*>(text_node)->GetText();
    auto ws = v.white_space;
    bool collapse_spaces = ws == Style::WhiteSpace::Normal || ws == Style::WhiteSpace::Nowrap || ws == Style::WhiteSpace::Preline;
    bool keep_newlines = ws == Style::WhiteSpace::Pre || ws == Style::WhiteSpace::Prewrap || ws == Style::WhiteSpace::Preline;
    bool wrap = ws != Style::WhiteSpace::Nowrap && ws != Style::WhiteSpace::Pre;
    FontMetrics m = MetricsOf(v);
    String current;
    auto emit = [&] {
      if (current.empty()) return;
      items->push_back({Item::Text, text_node,
                        v.text_transform == Style::TextTransform::None ? std::move(current) : TransformText(current, v.text_transform, word_start),
                        m, wrap, collapse_spaces, 0});
      items->back().break_before = last_atomic && BreakAllowedBetween(block, last_atomic, text_node);
      last_atomic = nullptr;
      last_content = text_node;
      current.clear();
    };
    for (char c : raw) {
      if (c == '\r') continue;
      if (c == '\n' && keep_newlines) {
        emit();
        items->push_back({Item::Break, text_node, {}, m, wrap, collapse_spaces, 0});
        last_space = true;
        last_atomic = last_content = nullptr;
        continue;
      }
      bool space = c == ' ' || c == '\t' || c == '\n';
      if (space && collapse_spaces) {
        if (!last_space) current += ' ';
        last_space = true;
        continue;
      }
      current += c == '\t' ? ' ' : c;
      last_space = space;
    }
    emit();
  }

  void Add(Element* e) {
    if (IsTextNode(e)) {
      AddText(e);
      return;
    }
    const ComputedValues& v = e->internals().computed;
    if (v.display == Style::Display::None) return;
    if (v.IsAbsolute()) {
      if (!measuring) items->push_back({Item::Anchor, e, {}, MetricsOf(v), true, true, 0});
      return;
    }
    if (e->GetTagName() == "br") {
      items->push_back({Item::Break, e, {}, MetricsOf(v), true, true, 0});
      last_space = true;
      last_atomic = last_content = nullptr;
      return;
    }
    Vector2f intrinsic;
    bool replaced = ElementFriend::GetIntrinsicDimensions(e, intrinsic);
    if (v.display == Style::Display::Inline && !replaced) {
      BoxSizes s = LayoutEngine::BuildBox(e, content_width, content_height);
      const Box& b = s.box;
      float left = b.Edge(BoxArea::Margin, BoxEdge::Left) + b.Edge(BoxArea::Border, BoxEdge::Left) + b.Edge(BoxArea::Padding, BoxEdge::Left);
      float right = b.Edge(BoxArea::Margin, BoxEdge::Right) + b.Edge(BoxArea::Border, BoxEdge::Right) + b.Edge(BoxArea::Padding, BoxEdge::Right);
      e->internals().layout.box = b;
      items->push_back({Item::Open, e, {}, MetricsOf(v), true, true, left});
      for (int i = 0; i < e->GetNumChildren(); ++i) Add(e->GetChild(i));
      items->push_back({Item::Close, e, {}, MetricsOf(v), true, true, right});
      return;
    }
    if (LayoutEngine::IsBlockLevel(e)) {
      items->push_back({Item::Block, e, {}, MetricsOf(v), true, true, 0});
      last_space = true;
      last_atomic = last_content = nullptr;
      return;
    }
    items->push_back({Item::Atomic, e, {}, MetricsOf(v), true, true, 0});
    items->back().break_before = !last_content || BreakAllowedBetween(block, last_content, e);
    last_space = false;
    last_atomic = last_content = e;
  }
};

// Splits text into pieces that end after a run of spaces: the places a line may break. Without
// wrapping the whole text is one piece.
class Words {
 public:
  Words(std::string_view s, bool wrap) : s_(s), whole_(!wrap) {}
  bool Next(std::string_view& word) {
    if (whole_) {
      if (done_) return false;
      done_ = true;
      word = s_;
      return true;
    }
    if (start_ >= s_.size()) return false;
    for (std::size_t i = start_; i < s_.size(); ++i) {
      if (s_[i] == ' ' && (i + 1 == s_.size() || s_[i + 1] != ' ')) {
        word = s_.substr(start_, i + 1 - start_);
        start_ = i + 1;
        return true;
      }
    }
    word = s_.substr(start_);
    start_ = s_.size();
    return true;
  }

 private:
  std::string_view s_;
  bool whole_;
  bool done_ = false;
  std::size_t start_ = 0;
};

std::string_view TrimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct Piece {
  enum Kind { Text, Atomic, Open, Close } kind;
  Element* element;
  std::string_view text;  // in the text of its item, which stays until the lines are done
  float x, width;
  const FontMetrics* metrics;
  bool collapse;
  char32_t prior = 0;  // the character before the text on its line (kerning)
};

}  // namespace

struct InlineFormattingContext::Lines::State {
  Builder b;
  const ComputedValues& bv;
  FontMetrics strut;
  float content_width, content_height;
  // Positions relative to the block's border box, turned into parent-relative offsets at the end.
  std::unordered_map<Element*, Rectanglef> boxes;  // inline boxes: union of their fragments
  std::unordered_map<Element*, Vector2f> positions;
  ScratchVector<Piece> line_store;
  std::vector<Piece>& line = *line_store;
  std::vector<Element*> open_boxes;  // inline boxes open at the start of the current line
  // Absolutely positioned boxes on the current line: where they would have been (CSS 2
  // §10.3.7, §10.6.4), and the static positions worked out.
  struct Anchor {
    Element* element;
    float x;
    bool after_content;  // the line holds content before it
  };
  std::vector<Anchor> anchors;
  std::vector<std::pair<Element*, Vector2f>> static_positions;
  std::size_t next = 0;             // the next item to lay out
  Element* pending_block = nullptr;  // the block inside an inline box that ended the last lines
  Vector2f origin;
  float x = 0.0f, y = 0.0f;
  bool line_has_content = false;

  State(Element* block, const std::vector<Element*>& run, float width, float height)
      : b{block, width, height, false, {}}, bv(block->internals().computed), strut(MetricsOf(bv)), content_width(width),
        content_height(height) {
    b.run = &run;
    for (Element* e : run) b.Add(e);
  }

  void AddFragment(Element* e, Rectanglef r) {
    auto [it, inserted] = boxes.try_emplace(e, r);
    if (!inserted) it->second = {{std::min(it->second.p0.x, r.p0.x), std::min(it->second.p0.y, r.p0.y)},
                                 {std::max(it->second.p1.x, r.p1.x), std::max(it->second.p1.y, r.p1.y)}};
  }

  void FinishLine(bool force_line);
  float LayOut();
};

void InlineFormattingContext::Lines::State::FinishLine(bool force_line) {
  // Collapsible spaces at the end of a line hang (CSS Text §4.1.3) and do not count.
  float width = x;
  for (auto it = line.rbegin(); it != line.rend(); ++it) {
    if (it->kind == Piece::Text && it->collapse) {
      std::string_view t = TrimTrailingSpaces(it->text);
      if (t.size() != it->text.size()) {
        float w = Width(*it->metrics, t, it->prior);
        width -= it->width - w;
        it->text = t;
        it->width = w;
      }
      if (!it->text.empty()) break;
    } else if (it->kind != Piece::Close) {
      break;
    }
  }
  if (!line_has_content && !force_line) {
    for (const Anchor& a : anchors) static_positions.push_back({a.element, origin + Vector2f(a.x, y)});
    anchors.clear();
    // No line box; the inline boxes it opened or closed stay so for what follows.
    for (const Piece& p : line) {
      if (p.kind == Piece::Open) open_boxes.push_back(p.element);
      else if (p.kind == Piece::Close) open_boxes.erase(std::remove(open_boxes.begin(), open_boxes.end(), p.element), open_boxes.end());
    }
    line.clear();
    x = 0.0f;
    return;
  }
  // CSS 2 §10.8.1: each inline box gets its line-height around its font's content area.
  float top = -(strut.ascent + (strut.line_height - strut.ascent - strut.descent) / 2.0f);
  float bottom = top + strut.line_height;
  for (const Piece& p : line) {
    if (p.kind == Piece::Text) {
      const FontMetrics& m = *p.metrics;
      float t = -(m.ascent + (m.line_height - m.ascent - m.descent) / 2.0f);
      top = std::min(top, t);
      bottom = std::max(bottom, t + m.line_height);
    } else if (p.kind == Piece::Atomic) {
      const LayoutState& al = p.element->internals().layout;
      float h = al.box.GetSize(BoxArea::Margin).y;
      top = std::min(top, -h);
    }
  }
  float baseline = y - top;
  float free = content_width - width;
  float shift = 0.0f;
  if (free > 0.0f) {
    if (bv.text_align == Style::TextAlign::Right) shift = free;
    else if (bv.text_align == Style::TextAlign::Center) shift = free / 2.0f;
  }
  shift = std::round(shift);
  std::unordered_map<Element*, float> starts;
  for (Element* e : open_boxes) starts[e] = shift;
  auto add_fragment = [&](Element* e, float x0, float x1) {
    const FontMetrics m = MetricsOf(e->internals().computed);
    const Box& bx = e->internals().layout.box;
    AddFragment(e, {{origin.x + x0, origin.y + baseline - m.ascent - bx.Edge(BoxArea::Padding, BoxEdge::Top) - bx.Edge(BoxArea::Border, BoxEdge::Top)},
                    {origin.x + x1, origin.y + baseline + m.descent + bx.Edge(BoxArea::Padding, BoxEdge::Bottom) + bx.Edge(BoxArea::Border, BoxEdge::Bottom)}});
  };
  for (const Piece& p : line) {
    float px = p.x + shift;
    switch (p.kind) {
      case Piece::Text: {
        auto& lines = p.element->internals().layout.lines;
        Vector2f pos(origin.x + px, origin.y + baseline);
        if (!lines.empty() && lines.back().position.y == pos.y &&
            std::fabs(lines.back().position.x + lines.back().width - pos.x) < 0.01f) {
          lines.back().text += p.text;
          lines.back().width += p.width;
        } else if (!p.text.empty()) {
          lines.push_back({String(p.text), pos, p.width});
        }
        break;
      }
      case Piece::Atomic: {
        LayoutState& al = p.element->internals().layout;
        float h = al.box.GetSize(BoxArea::Margin).y;
        positions[p.element] = Vector2f(origin.x + px + al.box.Edge(BoxArea::Margin, BoxEdge::Left),
                                        origin.y + baseline - h + al.box.Edge(BoxArea::Margin, BoxEdge::Top)) +
                               LayoutEngine::RelativeOffset(p.element, content_width, content_height);
        break;
      }
      case Piece::Open: {
        const Box& bx = p.element->internals().layout.box;
        starts[p.element] = px + bx.Edge(BoxArea::Margin, BoxEdge::Left);
        break;
      }
      case Piece::Close: {
        const Box& bx = p.element->internals().layout.box;
        add_fragment(p.element, starts[p.element], px + p.width - bx.Edge(BoxArea::Margin, BoxEdge::Right));
        starts.erase(p.element);
        break;
      }
    }
  }
  for (auto& [e, start] : starts) add_fragment(e, start, width + shift);  // continue on the next line
  // An inline-level box would have sat on the line where it stands, a block-level one below
  // the content before it.
  for (const Anchor& a : anchors) {
    Vector2f p = origin + Vector2f(a.x + shift, y);
    if (LayoutEngine::IsBlockLevel(a.element)) p = origin + Vector2f(0.0f, a.after_content ? y + bottom - top : y);
    static_positions.push_back({a.element, p});
  }
  anchors.clear();
  open_boxes.clear();
  for (auto& [e, start] : starts) open_boxes.push_back(e);
  y += bottom - top;
  line.clear();
  x = 0.0f;
  line_has_content = false;
}

float InlineFormattingContext::Lines::State::LayOut() {
  y = 0.0f;
  if (pending_block) {
    // Inline boxes that end right after the block end with it, without a fragment of their own.
    for (; next < b.items->size() && (*b.items)[next].kind == Item::Close; ++next)
      open_boxes.erase(std::remove(open_boxes.begin(), open_boxes.end(), (*b.items)[next].element), open_boxes.end());
  }
  pending_block = nullptr;
  for (; next < b.items->size(); ++next) {
    Item& it = (*b.items)[next];
    switch (it.kind) {
      case Item::Break:
        FinishLine(true);
        break;
      case Item::Block:
        // CSS 2 §9.2.1.1: a block inside an inline box ends the line boxes before it; the
        // caller places it in the block flow, and lines go on after it.
        FinishLine(false);
        pending_block = it.element;
        ++next;
        return y;
      case Item::Anchor:
        anchors.push_back({it.element, x, line_has_content});
        break;
      case Item::Open:
        line.push_back({Piece::Open, it.element, {}, x, it.edge, nullptr, false});
        x += it.edge;
        if (it.edge > 0.0f) line_has_content = true;
        break;
      case Item::Close:
        line.push_back({Piece::Close, it.element, {}, x, it.edge, nullptr, false});
        x += it.edge;
        if (it.edge > 0.0f) line_has_content = true;
        break;
      case Item::Atomic: {
        LayoutConstraints c;
        c.available_width = content_width;
        c.containing_width = content_width;
        c.containing_height = content_height;
        LayoutEngine::LayoutBox(it.element, c);
        float w = it.element->internals().layout.box.GetSize(BoxArea::Margin).x;
        if (it.break_before && line_has_content && x + w > content_width) FinishLine(false);
        line.push_back({Piece::Atomic, it.element, {}, x, w, nullptr, false});
        x += w;
        line_has_content = true;
        break;
      }
      case Item::Text: {
        const FontMetrics* m = &it.metrics;  // the items stay until the lines are done
        char32_t prior = 0;  // kerning runs across the words of one text
        Words words(it.text, it.wrap);
        for (std::string_view word; words.Next(word);) {
          if (it.collapse && x == 0.0f && line.empty()) {
            while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
            if (word.empty()) continue;
          }
          float visible = Width(*m, it.collapse ? TrimTrailingSpaces(word) : word, prior);
          if (it.wrap && line_has_content && x + visible > content_width + 0.01f) {
            FinishLine(false);
            prior = 0;
            if (it.collapse)
              while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
            if (word.empty()) continue;
          }
          float w = Width(*m, word, prior);
          line.push_back({Piece::Text, it.element, word, x, w, m, it.collapse, prior});
          prior = LastCharacter(word);
          x += w;
          if (!TrimTrailingSpaces(word).empty() || !it.collapse) line_has_content = true;
        }
        break;
      }
    }
  }
  FinishLine(false);
  return y;
}

InlineFormattingContext::Lines::Lines(Element* block, const std::vector<Element*>& run, float content_width, float content_height)
    : s_(std::make_unique<State>(block, run, content_width, content_height)) {}

InlineFormattingContext::Lines::~Lines() = default;

float InlineFormattingContext::Lines::Next(Vector2f origin) {
  s_->origin = origin;
  return s_->LayOut();
}

Element* InlineFormattingContext::Lines::Block() const { return s_->pending_block; }

void InlineFormattingContext::Lines::PlaceBlock(Vector2f position, Vector2f border_size, float content_left) {
  State& s = *s_;
  // The inline boxes around it take a fragment across the line, as high as its border box;
  // it moves with their relative offsets.
  Vector2f shifted = position;
  for (Element* e : s.open_boxes) {
    s.AddFragment(e, {{content_left, position.y}, {content_left + s.content_width, position.y + border_size.y}});
    shifted += LayoutEngine::RelativeOffset(e, s.content_width, s.content_height);
  }
  s.positions[s.pending_block] = shifted;
}

void InlineFormattingContext::Lines::Finish() {
  State& s = *s_;
  Element* block = s.b.block;
  // Offsets relative to each element's parent, from the positions relative to the block.
  auto block_position = [&](Element* e) -> Vector2f {
    if (e == block || !e) return {};
    if (auto it = s.positions.find(e); it != s.positions.end()) return it->second;
    return {};
  };
  for (auto& [e, r] : s.boxes) {
    LayoutState& el = e->internals().layout;
    Vector2f pb = el.box.GetSize(BoxArea::Border) - el.box.GetSize(BoxArea::Content);
    el.box.SetContent({std::max(0.0f, r.Width() - pb.x), std::max(0.0f, r.Height() - pb.y)});
    s.positions[e] = r.p0 + LayoutEngine::RelativeOffset(e, s.content_width, s.content_height);
  }
  // The elements of the run and those inside its inline boxes, in tree order.
  auto visit = [&](auto& self, Element* e) -> void {
    LayoutState& el = e->internals().layout;
    Vector2f mine = IsTextNode(e) ? Vector2f() : block_position(e);
    el.offset = mine - block_position(e->GetParentNode());
    const bool inline_box = s.boxes.count(e) != 0;
    // Absolutely positioned boxes are laid out by their containing block afterwards.
    if ((!LayoutEngine::IsFlowChild(e) && !e->internals().computed.IsAbsolute()) || IsTextNode(e) || inline_box) {
      el.needs_layout = false;
      e->internals().geometry_dirty = true;
    }
    if (IsTextNode(e)) el.font = MetricsOf(e->internals().computed).font;
    if (inline_box)
      for (int i = 0; i < e->GetNumChildren(); ++i) self(self, e->GetChild(i));
  };
  for (Element* e : *s.b.run) visit(visit, e);
  for (auto& [e, p] : s.static_positions) {
    LayoutState& el = e->internals().layout;
    el.static_position = p - block_position(e->GetParentNode());
    el.static_align = {};
  }
}

float InlineFormattingContext::Layout(Element* block, const std::vector<Element*>& run, float content_width,
                                      Vector2f origin, float content_height) {
  Lines lines(block, run, content_width, content_height);
  float h = lines.Next(origin);
  // Blocks inside inline boxes are stacked between the lines here; block containers place
  // them in their own flow instead.
  while (Element* child = lines.Block()) {
    LayoutConstraints c;
    c.available_width = content_width;
    c.containing_width = content_width;
    c.containing_height = content_height;
    Vector2f size = LayoutEngine::LayoutBox(child, c);
    const Box& bx = child->internals().layout.box;
    Vector2f position = origin + Vector2f(bx.Edge(BoxArea::Margin, BoxEdge::Left), h + bx.Edge(BoxArea::Margin, BoxEdge::Top));
    child->internals().layout.offset = position;
    lines.PlaceBlock(position, size, origin.x);
    h += bx.GetSize(BoxArea::Margin).y;
    h += lines.Next(origin + Vector2f(0.0f, h));
  }
  lines.Finish();
  return h;
}

float InlineFormattingContext::MaxContentWidth(Element* block, const std::vector<Element*>& run, float content_height) {
  Builder b{block, -1.0f, content_height, true, {}};
  for (Element* e : run) b.Add(e);
  float best = 0.0f, x = 0.0f;
  bool at_start = true;
  for (Item& it : *b.items) {
    switch (it.kind) {
      case Item::Break: best = std::max(best, x); x = 0.0f; at_start = true; break;
      case Item::Block:
        best = std::max(best, x);
        x = 0.0f;
        at_start = true;
        best = std::max(best, LayoutEngine::MaxContentWidth(it.element, -1.0f, content_height) +
                                  LayoutEngine::BuildBox(it.element, -1.0f, content_height).MarginX());
        break;
      case Item::Anchor: break;
      case Item::Open: case Item::Close: x += it.edge; break;
      case Item::Atomic:
        x += LayoutEngine::MaxContentWidth(it.element, -1.0f, content_height) +
             LayoutEngine::BuildBox(it.element, -1.0f, content_height).MarginX();
        at_start = false;
        break;
      case Item::Text: {
        std::string_view t = it.text;
        if (it.collapse && at_start)
          while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        x += Width(it.metrics, t);
        if (!t.empty()) at_start = false;
        break;
      }
    }
    best = std::max(best, x);
  }
  // Trailing collapsible spaces do not count; measuring them away is close enough here as
  // the last word is measured with its space.
  return std::ceil(best);
}

float InlineFormattingContext::MinContentWidth(Element* block, const std::vector<Element*>& run, float content_height) {
  Builder b{block, -1.0f, content_height, true, {}};
  for (Element* e : run) b.Add(e);
  float best = 0.0f, x = 0.0f;
  for (Item& it : *b.items) {
    switch (it.kind) {
      case Item::Break: best = std::max(best, x); x = 0.0f; break;
      case Item::Block:
        best = std::max(best, x);
        x = 0.0f;
        best = std::max(best, LayoutEngine::MinContentWidth(it.element, -1.0f, content_height) +
                                  LayoutEngine::BuildBox(it.element, -1.0f, content_height).MarginX());
        break;
      case Item::Anchor: break;
      case Item::Open: case Item::Close: x += it.edge; break;
      case Item::Atomic:
        if (it.break_before) {
          best = std::max(best, x);
          x = 0.0f;
        }
        x += LayoutEngine::MinContentWidth(it.element, -1.0f, content_height) +
             LayoutEngine::BuildBox(it.element, -1.0f, content_height).MarginX();
        break;
      case Item::Text: {
        if (it.break_before) {
          best = std::max(best, x);
          x = 0.0f;
        }
        if (!it.wrap) {
          x += Width(it.metrics, it.text);
          break;
        }
        // Every space is a break opportunity; the space itself hangs at the line end.
        std::string_view t = it.text;
        for (std::size_t start = 0;;) {
          std::size_t space = t.find(' ', start);
          x += Width(it.metrics, t.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
          if (space == std::string_view::npos) break;
          best = std::max(best, x);
          x = 0.0f;
          start = space + 1;
        }
        break;
      }
    }
    best = std::max(best, x);
  }
  return std::ceil(best);
}

}  // namespace uie
