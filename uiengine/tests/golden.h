// Comparing rendered images with the committed golden images.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "stb/stb_image.h"
#include "uiengine/cpu_render_interface.h"

namespace uie::test {

// Passes when at most 0.5 % of the pixels differ by more than 24 in any channel. On failure the
// actual image is written to the working directory (the test's build folder); with
// UIE_UPDATE_GOLDEN=1 it replaces the golden image instead.
inline ::testing::AssertionResult MatchesGolden(const CpuRenderInterface& r, const std::string& name) {
  const std::string golden = std::string(UIE_GOLDEN_DIR) + "/" + name + ".png";
  if (std::getenv("UIE_UPDATE_GOLDEN")) {
    r.SavePng(golden);
    return ::testing::AssertionSuccess() << "updated " << golden;
  }
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(golden.c_str(), &w, &h, &n, 4);
  const std::string actual = name + ".actual.png";
  if (!data) {
    r.SavePng(actual);
    return ::testing::AssertionFailure() << "no golden image " << golden << "; wrote " << actual;
  }
  if (w != r.width() || h != r.height()) {
    stbi_image_free(data);
    r.SavePng(actual);
    return ::testing::AssertionFailure() << "size " << r.width() << "x" << r.height() << " differs from the golden " << w << "x" << h;
  }
  std::size_t bad = 0;
  const auto& px = r.pixels();
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(px[i + c]) - int(data[i + c])) > 24) {
        ++bad;
        break;
      }
  }
  stbi_image_free(data);
  if (bad * 200 > px.size() / 4) {
    r.SavePng(actual);
    return ::testing::AssertionFailure() << bad << " pixels differ from " << golden << "; wrote " << actual;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace uie::test
