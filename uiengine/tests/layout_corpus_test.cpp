// The layout corpus: each case's markup and style laid out by the engine, every element's
// border box compared with the box a browser gave the same case (layout_corpus/*.json, made by
// layout_corpus/make_reference.py). Boxes of cases marked "text" depend on glyph metrics and
// are compared loosely.
#include <gmock/gmock.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "stb/stb_image.h"
#include "uiengine/src/painter.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

namespace fs = std::filesystem;

constexpr float kTolerance = 0.5f;
constexpr float kTextTolerance = 4.0f;
const char* kCorpusDir = UIE_CORPUS_DIR;

// The engine's side of the common set-up: block boxes for divs, and scrollbars as thick as the
// browser page makes its own.
const char* kEngineOnlyCss =
    "div { display: block; }\n"
    "scrollbarvertical, scrollbarvertical slidertrack, scrollbarvertical sliderbar { width: 12px; }\n"
    "scrollbarhorizontal, scrollbarhorizontal slidertrack, scrollbarhorizontal sliderbar { height: 12px; }\n"
    "sliderarrowdec, sliderarrowinc { width: 0; height: 0; }\n";

struct Box {
  String tag;
  bool shown = false;
  float x = 0, y = 0, w = 0, h = 0;
};

struct CorpusCase {
  String file, name, css, markup;
  bool text = false;
  std::vector<Box> expected;
};

String ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Parses a case file: "=== name [flags]" opens a case, its style sheet runs to "---", then its
// markup; lines before the first case are comments.
std::vector<CorpusCase> ParseCases(const fs::path& path) {
  std::vector<CorpusCase> out;
  std::istringstream in(ReadFile(path));
  String line;
  bool in_markup = false;
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      std::istringstream words(line.substr(4));
      CorpusCase c;
      c.file = path.stem().string();
      words >> c.name;
      for (String flag; words >> flag;)
        if (flag == "text") c.text = true;
      out.push_back(std::move(c));
      in_markup = false;
    } else if (out.empty()) {
      continue;
    } else if (line == "---") {
      in_markup = true;
    } else {
      (in_markup ? out.back().markup : out.back().css) += line + "\n";
    }
  }
  return out;
}

std::vector<CorpusCase> LoadCorpus() {
  std::vector<CorpusCase> all;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCorpusDir))
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::vector<CorpusCase> cases = ParseCases(file);
    fs::path ref = file;
    ref.replace_extension(".json");
    std::map<String, std::vector<Box>> boxes;
    if (fs::exists(ref)) {
      nlohmann::json j = nlohmann::json::parse(ReadFile(ref));
      for (const auto& c : j.at("cases")) {
        std::vector<Box>& list = boxes[c.at("name").get<String>()];
        for (const auto& b : c.at("boxes")) {
          Box box;
          box.tag = b.at(0).get<String>();
          if (!b.at(1).is_null()) {
            box.shown = true;
            box.x = b.at(1).at(0).get<float>();
            box.y = b.at(1).at(1).get<float>();
            box.w = b.at(1).at(2).get<float>();
            box.h = b.at(1).at(3).get<float>();
          }
          list.push_back(box);
        }
      }
    }
    for (CorpusCase& c : cases) {
      c.expected = boxes[c.name];
      all.push_back(std::move(c));
    }
  }
  return all;
}

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file << "/" << c.name; }

const std::vector<CorpusCase>& Corpus() {
  static const std::vector<CorpusCase> corpus = LoadCorpus();
  return corpus;
}

// The border box of an element as a browser reports it: relative to the root, and the bounding
// box of its corners under the transforms of it and its ancestors.
Box EngineBox(const Element* e, Vector2f root_origin) {
  Box b;
  b.tag = e->GetTagName();
  b.shown = e->GetComputedValues().display != Style::Display::None;
  Vector2f p = e->GetAbsoluteOffset(BoxArea::Border);
  Vector2f s = e->GetBox().GetSize(BoxArea::Border);
  bool has_transform = false;
  Matrix4f m = Painter::ElementTransform(e, has_transform);
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (Vector2f c : {p, p + Vector2f(s.x, 0), p + Vector2f(0, s.y), p + s}) {
    Vector2f q = c;
    if (has_transform) q = {m.data[0] * c.x + m.data[4] * c.y + m.data[12], m.data[1] * c.x + m.data[5] * c.y + m.data[13]};
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  b.x = x0 - root_origin.x;
  b.y = y0 - root_origin.y;
  b.w = x1 - x0;
  b.h = y1 - y0;
  return b;
}

void CollectBoxes(const Element* e, Vector2f root_origin, std::vector<Box>& out) {
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    const Element* c = e->GetChild(i);
    if (IsTextNode(c)) continue;
    out.push_back(EngineBox(c, root_origin));
    CollectBoxes(c, root_origin, out);
  }
}

class LayoutCorpus : public EngineTest, public ::testing::WithParamInterface<CorpusCase> {
 protected:
  LayoutCorpus() {
    width = 800;
    height = 600;
  }
};

TEST_P(LayoutCorpus, BoxesMatchTheBrowser) {
  const CorpusCase& c = GetParam();
  ASSERT_FALSE(c.expected.empty()) << "no reference boxes for " << c.file << "/" << c.name
                                   << ": run layout_corpus/make_reference.py";
  if (!LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans", Style::FontStyle::Normal,
                    Style::FontWeight::Normal))
    FAIL() << "font";
  SetSheet(kEngineOnlyCss + ReadFile(fs::path(kCorpusDir) / "common.css") + c.css);
  Element* root = Add(document, "root");
  root->SetInnerRML(c.markup);
  Frame();
  std::vector<Box> actual;
  CollectBoxes(root, root->GetAbsoluteOffset(BoxArea::Border), actual);
  ASSERT_EQ(actual.size(), c.expected.size()) << "element count";
  const float tolerance = c.text ? kTextTolerance : kTolerance;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const Box& a = actual[i];
    const Box& x = c.expected[i];
    ASSERT_EQ(a.tag, x.tag) << "element " << i;
    ASSERT_EQ(a.shown, x.shown) << "element " << i;
    if (!x.shown) continue;
    auto near = [&](float u, float v) { return std::fabs(u - v) <= tolerance; };
    EXPECT_TRUE(near(a.x, x.x) && near(a.y, x.y) && near(a.w, x.w) && near(a.h, x.h))
        << "element " << i << " <" << a.tag << ">: engine " << a.x << "," << a.y << " " << a.w << "x" << a.h
        << ", browser " << x.x << "," << x.y << " " << x.w << "x" << x.h;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, LayoutCorpus, ::testing::ValuesIn(Corpus()), [](const auto& info) {
  String n = info.param.file + "_" + info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

class LayoutScreenshot : public EngineTest {
 protected:
  LayoutScreenshot() {
    width = 400;
    height = 300;
  }
};

// The engine draws a page of coloured boxes (collapsing margins, also through an empty block
// of zero height, a reversed flex row, absolutely positioned boxes centred by auto margins, one
// held to its max sizes between insets) as the browser's screenshot shows it.
TEST_F(LayoutScreenshot, DrawsWhatTheBrowserDraws) {
  const fs::path dir(kCorpusDir);
  SetSheet(ReadFile(dir / "screenshot.css"));
  Element* root = Add(document, "root");
  root->SetInnerRML(ReadFile(dir / "screenshot.markup"));
  Draw({0, 0, 0, 255});
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load((dir / "screenshot.png").string().c_str(), &w, &h, &n, 3);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Colourb p = renderer->Pixel(x, y);
      const unsigned char* q = data + 3 * (y * w + x);
      if (std::abs(p.red - q[0]) > 8 || std::abs(p.green - q[1]) > 8 || std::abs(p.blue - q[2]) > 8) ++differing;
    }
  stbi_image_free(data);
  if (differing > 0) renderer->SavePng("screenshot.actual.png");
  EXPECT_EQ(differing, 0) << "pixels differ from the browser's screenshot; wrote screenshot.actual.png";
}

TEST(LayoutCorpusSize, HasEnoughCases) {
  std::size_t layout_cases = 0;
  for (const CorpusCase& c : Corpus()) layout_cases += c.text ? 0 : 1;
  EXPECT_GE(layout_cases, 60u);
}

}  // namespace
}  // namespace uie::test
