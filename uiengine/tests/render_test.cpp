#include "uiengine/tests/golden.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

class RenderTest : public EngineTest {
 protected:
  void SetUp() override {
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

TEST_F(RenderTest, RoundedBordersWithPerSideColours) {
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
  EXPECT_EQ(renderer->Pixel(75, 45), Colourb(0, 0, 0, 255));
  Colourb mixed = renderer->Pixel(110, 30);
  EXPECT_NEAR(mixed.red, 159, 2);  // white at 0.5 then red at 0.25
  EXPECT_NEAR(mixed.green, 96, 2);
}

TEST_F(RenderTest, PaintOrderPutsPositionedBoxesAbove) {
  Element* under = Add(document, "div", "position: absolute; left: 0; top: 0; width: 40px; height: 40px; background-color: #0000ff");
  Add(document, "div", "width: 40px; height: 40px; background-color: #ff0000");  // in flow, drawn first
  Add(document, "div", "position: absolute; left: 20px; top: 20px; width: 40px; height: 40px; background-color: #00ff00");
  Draw();
  EXPECT_EQ(renderer->Pixel(10, 10), Colourb(0, 0, 255, 255));
  EXPECT_EQ(renderer->Pixel(30, 30), Colourb(0, 255, 0, 255));
  document->SetProperty("display", "none");
  (void)under;
}

TEST_F(RenderTest, DocumentsDrawInShowOrder) {
  ElementDocument* second = context->CreateDocument();
  second->SetStyleSheetContainer(document->GetStyleSheetContainer());
  Element* top = second->AppendChild(second->CreateElement("div"));
  SetStyle(top, "width: 20px; height: 20px; background-color: #00ff00");
  Add(document, "div", "width: 20px; height: 20px; background-color: #ff0000");
  second->Show();
  Draw();
  EXPECT_EQ(renderer->Pixel(5, 5), Colourb(0, 255, 0, 255));
  document->PullToFront();
  Draw();
  EXPECT_EQ(renderer->Pixel(5, 5), Colourb(255, 0, 0, 255));
  document->Hide();
  Draw();
  EXPECT_EQ(renderer->Pixel(5, 5), Colourb(0, 255, 0, 255));
}

}  // namespace
}  // namespace uie::test
