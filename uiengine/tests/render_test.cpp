/*
 * Small documents are drawn into memory by a CPU renderer and the result is checked, either as a
 * whole picture against a golden image or pixel by pixel where the expected colour can be worked
 * out by hand. The usual path is to add styled elements, call Draw and then read the renderer. Two
 * tests go below that level: one feeds laid-out text lines to the font to watch its vertex buffers
 * grow, the other hands triangles straight to the renderer.
 */
#include "uiengine/src/font_engine.h"
#include "uiengine/tests/golden.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

class RenderTest : public EngineTest {
 protected:
  void SetUp() override {
    // The size comes before the base set-up so that the set-up can use it.
    width = 160;
    height = 120;
    EngineTest::SetUp();
  }
};

TEST_F(RenderTest, TextInTwoSizesAndWeights) {
  Element* small = Add(document, "div", "font-size: 14px; line-height: 18px; margin: 6px; color: #ffffff");
  small->SetInnerRML("Regular 14 px");
  Element* big = Add(document, "div", "font-size: 26px; line-height: 32px; margin-left: 6px; font-weight: bold; color: #ffd080");
  big->SetInnerRML("Bold 26");
  Element* spaced = Add(document, "div", "font-size: 14px; margin-left: 6px; letter-spacing: 3px; text-transform: uppercase; color: #80c0ff");
  spaced->SetInnerRML("spaced ação");
  Draw({20, 20, 30, 255});
  EXPECT_TRUE(MatchesGolden(*renderer, "text_sizes_weights"));
}

// A text of many lines goes into one batch per atlas page, line by line: the batch grows a
// logarithmic number of times, not once per line.
TEST_F(RenderTest, LongTextsGrowTheirBatchesGeometrically) {
  Element* text = Add(document, "p", "font-size: 14px; width: 150px; color: #ffffff");
  // Five characters a word make 20000 words, enough for well over 5000 lines at this width.
  String words;
  while (words.size() < 100000) words += "word ";
  text->SetInnerRML(words);
  Draw();
  ASSERT_GT(text->GetNumChildren(), 0);
  const LayoutState& layout = text->GetChild(0)->internals().layout;
  ASSERT_NE(layout.font, nullptr);
  ASSERT_GT(layout.lines.size(), 5000u);

  // Both vectors live outside the loop and are passed in again for each line, so the geometry
  // piles up in the same batch.
  std::vector<GeometryBatch> batches;
  std::vector<FontAtlasPage*> pages;
  int growths = 0;
  std::size_t capacity = 0, quads = 0;
  for (const TextLine& line : layout.lines) {
    layout.font->GenerateString(line.text, line.position, Colourb(255, 255, 255), 0.0f, batches, pages);
    ASSERT_EQ(batches.size(), 1u);
    // A changed capacity means the vertices were reallocated. The first allocation counts too,
    // since capacity starts at 0.
    if (batches[0].vertices.capacity() != capacity) ++growths;
    capacity = batches[0].vertices.capacity();
    // Spaces produce no quad, so they are left out of the expected number.
    for (char c : line.text) quads += c != ' ';
  }
  EXPECT_EQ(batches[0].vertices.size(), 4 * quads);
  EXPECT_EQ(batches[0].indices.size(), 6 * quads);
  // About 80000 letters need 320000 vertices. Doubling from the 4 of a single quad passes that
  // after 17 steps, so 24 leaves some room, while growing once per line would give thousands.
  EXPECT_LE(growths, 24) << layout.lines.size() << " lines";
}

TEST_F(RenderTest, RoundedBordersWithPerSideColours) {
  // All four corners have different radii, one of them zero, and neighbouring sides differ in
  // colour, so the joins between sides show in the picture.
  Add(document, "div", "position: absolute; left: 10px; top: 10px; width: 80px; height: 60px; background-color: #3050a0; "
                       "border-width: 6px; border-top-color: #ff4040; border-right-color: #40ff40; border-bottom-color: #4040ff; "
                       "border-left-color: #ffff40; border-radius: 18px 4px 24px 0px");
  Add(document, "div", "position: absolute; left: 100px; top: 20px; width: 50px; height: 50px; border-top-width: 4px; "
                       "border-top-color: #ffffff; background-color: #a03060; border-radius: 25px");
  Add(document, "div", "position: absolute; left: 20px; top: 85px; width: 120px; height: 20px; border-left-width: 8px; "
                       "border-left-color: #40e0e0; background-color: #505050");
  Draw({0, 0, 0, 255});
  EXPECT_TRUE(MatchesGolden(*renderer, "rounded_borders"));
}

TEST_F(RenderTest, ClippingOpacityAndRotation) {
  Element* clip = Add(document, "div", "position: absolute; left: 10px; top: 10px; width: 60px; height: 50px; overflow: hidden; "
                                       "background-color: #202060");
  // The child would cover x 30 to 130 and y 40 to 70, but the container ends at x 70 and y 60.
  Add(clip, "div", "width: 100px; height: 30px; margin-left: 20px; margin-top: 30px; background-color: #ff8000");
  Element* faded = Add(document, "div", "position: absolute; left: 85px; top: 10px; width: 60px; height: 50px; opacity: 0.5; "
                                        "background-color: #ffffff");
  Add(faded, "div", "width: 30px; height: 30px; margin: 10px; background-color: #ff0000; opacity: 0.5");
  Element* rotated = Add(document, "div", "position: absolute; left: 55px; top: 70px; width: 50px; height: 30px; "
                                          "background-color: #40c040; border-top-width: 4px; border-top-color: #ffffff");
  rotated->SetProperty(PropertyId::Transform, Transform::MakeProperty({TransformPrimitive::Rotate2D(30)}));
  Draw({0, 0, 0, 255});
  EXPECT_TRUE(MatchesGolden(*renderer, "clip_opacity_rotation"));
  // Numbers behind the picture: the clipped child stops at the container's edge and the
  // half-transparent red sits on half-transparent white.
  EXPECT_EQ(renderer->Pixel(65, 45), Colourb(255, 128, 0, 255));
  // Without clipping this point would be orange, as the child reaches far beyond x 75.
  EXPECT_EQ(renderer->Pixel(75, 45), Colourb(0, 0, 0, 255));
  // On black, white at 0.5 gives 127.5. The nested opacities multiply to 0.25, so red becomes
  // 127.5 * 0.75 + 255 * 0.25 = 159.4 and green 127.5 * 0.75 = 95.6.
  Colourb mixed = renderer->Pixel(110, 30);
  EXPECT_NEAR(mixed.red, 159, 2);  // white at 0.5 then red at 0.25
  EXPECT_NEAR(mixed.green, 96, 2);
}

TEST(CpuRenderInterface, TranslucentQuadBlendsOnceAndScissorCuts) {
  CpuRenderInterface r(8, 8);
  r.Clear({0, 0, 0, 255});
  Colourb half(255, 255, 255, 128);
  Vertex v[4] = {{{0, 0}, half, {}}, {{8, 0}, half, {}}, {{8, 8}, half, {}}, {{0, 8}, half, {}}};
  // The two triangles share the edge from corner 0 to corner 2, which runs through pixel centres.
  // Those pixels must belong to one triangle only: blended twice they would come out near 192
  // instead of 128.
  int idx[6] = {0, 1, 2, 0, 2, 3};
  r.EnableScissorRegion(true);
  // A height of 6 lets rows 0 to 5 through and keeps rows 6 and 7 black.
  r.SetScissorRegion(0, 0, 8, 6);
  r.RenderGeometry(v, 4, idx, 6, 0, {0, 0});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(r.Pixel(x, y).red, y < 6 ? 128 : 0) << x << "," << y;  // the diagonal too
  int bad[3] = {0, 1, 9};  // an index out of range drops that triangle only
  r.RenderGeometry(v, 4, bad, 3, 0, {0, 0});
  r.RenderGeometry(v, 4, idx, 6, 77, {0, 0});  // an unknown texture draws nothing
  // This pixel lies inside the scissor region, so a second blend from either of the last two calls
  // would have made it brighter.
  EXPECT_EQ(r.Pixel(4, 4).red, 128);
}

TEST_F(RenderTest, PaintOrderPutsPositionedBoxesAbove) {
  // First in the document, yet it must cover the red box that follows, because positioned boxes
  // are painted after those in flow.
  Element* under = Add(document, "div", "position: absolute; left: 0; top: 0; width: 40px; height: 40px; background-color: #0000ff");
  Add(document, "div", "width: 40px; height: 40px; background-color: #ff0000");  // in flow, drawn first
  Add(document, "div", "position: absolute; left: 20px; top: 20px; width: 40px; height: 40px; background-color: #00ff00");
  Draw();
  EXPECT_EQ(renderer->Pixel(10, 10), Colourb(0, 0, 255, 255));
  // Both positioned boxes cover this point, and the later one wins.
  EXPECT_EQ(renderer->Pixel(30, 30), Colourb(0, 255, 0, 255));
  document->SetProperty("display", "none");
  (void)under;
}

TEST_F(RenderTest, DocumentsDrawInShowOrder) {
  ElementDocument* second = context->CreateDocument();
  // Sharing the sheet gives the div of the second document the same base rules.
  second->SetStyleSheetContainer(document->GetStyleSheetContainer());
  Element* top = second->AppendChild(second->CreateElement("div"));
  SetStyle(top, "width: 20px; height: 20px; background-color: #00ff00");
  Add(document, "div", "width: 20px; height: 20px; background-color: #ff0000");
  second->Show();
  Draw();
  EXPECT_EQ(renderer->Pixel(5, 5), Colourb(0, 255, 0, 255));
  // Both boxes lie at the same place, so the pixel tells which document was drawn last.
  document->PullToFront();
  Draw();
  EXPECT_EQ(renderer->Pixel(5, 5), Colourb(255, 0, 0, 255));
  document->Hide();
  Draw();
  EXPECT_EQ(renderer->Pixel(5, 5), Colourb(0, 255, 0, 255));
}

}  // namespace
}  // namespace uie::test
