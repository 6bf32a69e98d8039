// Full and incremental passes over a document shaped like the menus: a column of 100 rows,
// each a flex row of label, description, value box and toggle with text (1 000 elements).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>

#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"

namespace {

using namespace uie;

// The most each pass may cost the thread that runs it, in microseconds of its CPU time, and what
// the last (measured) run of each benchmark took.
constexpr double kFullPassTargetMicroseconds = 1000.0;
// Used only for the printed ratio; exceeding it does not make the program fail.
constexpr double kOneChangeTargetMicroseconds = 20.0;
// Zero means that the benchmark did not run, for example because a filter left it out, and main
// then prints no line for it.
double full_pass_microseconds = 0.0;
double one_change_microseconds = 0.0;

// CPU time of the calling thread leaves out the time spent waiting or preempted, so a busy machine
// disturbs the figures less than with a wall clock. 2 s and 500 000 ns give 2 000 500.
double ThreadCpuMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Discards all drawing, so the passes measure the engine's own work and not a rasterizer.
class NullRenderer : public RenderInterfaceCompatibility {
 public:
  void RenderGeometry(Vertex*, int, int*, int, TextureHandle, const Vector2f&) override {}
  void EnableScissorRegion(bool) override {}
  void SetScissorRegion(int, int, int, int) override {}
  bool LoadTexture(TextureHandle&, Vector2i&, const String&) override { return false; }
  // Succeeds with a fresh handle each time. Incrementing first makes the handles start at 1, so 0
  // is never given out.
  bool GenerateTexture(TextureHandle& h, const std::uint8_t*, const Vector2i&) override { h = ++next; return true; }
  void ReleaseTexture(TextureHandle) override {}
  void SetTransform(const Matrix4f*) override {}
  TextureHandle next = 0;
};

// Builds the document under test. The renderer is registered before Initialise, and since it is a
// member it outlives the Shutdown call in the destructor's body.
struct Menu {
  NullRenderer renderer;
  Context* context = nullptr;
  ElementDocument* document = nullptr;
  std::vector<Element*> rows;

  Menu() {
    SetRenderInterface(&renderer);
    Initialise();
    // Registered under the family name that the body rule below asks for.
    LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Test Sans", Style::FontStyle::Normal);
    context = CreateContext("bench", {1920, 1080});
    document = context->CreateDocument();
    auto sheet = std::make_shared<StyleSheetContainer>();
    StreamMemory s("body { width: 100%; height: 100%; font-family: \"Test Sans\"; font-size: 20dp; line-height: 28dp; }\n"
                   "*, *:before, *:after { box-sizing: border-box; }\ndiv, p { display: block; }\n");
    sheet->LoadStyleSheetContainer(&s);
    document->SetStyleSheetContainer(sheet);
    Element* list = document->AppendChild(document->CreateElement("div"));
    list->SetProperty("display", "flex");
    list->SetProperty("flex-direction", "column");
    list->SetProperty("overflow-y", "auto");
    // A hundred rows of at least one 28dp line each are far taller than this, so the list
    // overflows and scrolls as well.
    list->SetProperty("max-height", "612dp");
    list->SetProperty("row-gap", "8dp");
    for (int i = 0; i < 100; ++i) {
      Element* row = list->AppendChild(document->CreateElement("div"));
      row->SetProperty("display", "flex");
      row->SetProperty("align-items", "center");
      row->SetProperty("padding", "8dp");
      row->SetProperty("border-radius", "8dp");
      row->SetProperty("background-color", "#202040");
      Element* label = row->AppendChild(document->CreateElement("div"));
      // The bases of 200% and 240% cannot both fit, so each pass has to shrink them. Shrinking in
      // proportion to the base leaves the label about 200 / 440, or 45%, of the row.
      label->SetProperty("flex", "1 1 200%");
      label->SetInnerRML("Option <b>" + std::to_string(i) + "</b>");
      Element* value = row->AppendChild(document->CreateElement("div"));
      value->SetProperty("flex", "1 1 240%");
      value->SetProperty("display", "flex");
      value->SetProperty("justify-content", "space-between");
      for (int k = 0; k < 3; ++k) {
        Element* pill = value->AppendChild(document->CreateElement("div"));
        pill->SetProperty("padding", "4dp");
        pill->SetProperty("border-width", "1dp");
        pill->SetProperty("border-color", "#ffffff");
        pill->SetInnerRML("Val");
      }
      // Kept so that a benchmark can change a single row without searching for it.
      rows.push_back(row);
    }
    document->Show();
  }
  ~Menu() { Shutdown(); }
};

void BM_FullLayoutAndRender(benchmark::State& state) {
  Menu m;
  int i = 0;
  // Read after the menu is built, so loading the font and creating the elements are not counted.
  const double start = ThreadCpuMicroseconds();
  for (auto _ : state) {
    // A new dp ratio every pass restyles and relays out everything.
    m.context->SetDensityIndependentPixelRatio((i++ % 2) ? 1.0f : 1.01f);
    m.context->Update();
    m.context->Render();
  }
  // The mean over this run's iterations. A later run of the same benchmark overwrites it.
  full_pass_microseconds = (ThreadCpuMicroseconds() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullLayoutAndRender)->Unit(benchmark::kMillisecond);

void BM_OnePropertyChange(benchmark::State& state) {
  Menu m;
  // Does the first full layout outside the measurement, so that the loop sees incremental updates
  // only.
  m.context->Update();
  int i = 0;
  const double start = ThreadCpuMicroseconds();
  for (auto _ : state) {
    // Starts with 10dp, because the rows were built with 8dp, and then alternates, so that every
    // pass really changes the value. Nothing is rendered here: the figure covers Update alone.
    m.rows[50]->SetProperty("padding-left", (i++ % 2) ? "8dp" : "10dp");
    m.context->Update();
  }
  one_change_microseconds = (ThreadCpuMicroseconds() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OnePropertyChange)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; whatever is left over is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A ratio above 1 means over the target: 500 us against 1000 prints 0.50.
  if (full_pass_microseconds > 0.0)
    std::printf("full layout and render: %.0f us of CPU, %.2f of the %.0f us target\n", full_pass_microseconds,
                full_pass_microseconds / kFullPassTargetMicroseconds, kFullPassTargetMicroseconds);
  if (one_change_microseconds > 0.0)
    std::printf("one property change: %.1f us of CPU, %.2f of the %.0f us target\n", one_change_microseconds,
                one_change_microseconds / kOneChangeTargetMicroseconds, kOneChangeTargetMicroseconds);
  return 0;
}
