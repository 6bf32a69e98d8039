// The project's own specialisation of the raster shaders over many random keys: every result is
// valid SPIR-V with no specialisation constant left.
#include <gtest/gtest.h>

#include <random>

#include "renderer/core/tests/raster_test_support.h"

namespace Zaph {
namespace {

TEST(RasterSpecializationRandom, TwoHundredRandomKeysSpecializeIntoValidModules) {
    const test::SpecializationModules modules;
    ASSERT_TRUE(modules.parsedAll());
    std::mt19937 random(20261217);
    for (int i = 0; i < 200; i++) {
        ShaderDescription key;
        key.ccL = random();
        key.ccH = random();
        key.omL = random();
        key.omH = random();
        key.flags = random();
        const uint32_t samples = (i % 2 == 0) ? 1 : 4;
        SCOPED_TRACE("key " + std::to_string(i) + " at " + std::to_string(samples) + " samples");
        std::vector<uint8_t> vertex, pixel;
        ASSERT_TRUE(RasterShader::specialize(key, samples, modules.modules, vertex, pixel));
        const std::string stem = ::testing::TempDir() + "random_key_" + std::to_string(i);
        ASSERT_EQ(test::specializationProblem(vertex, stem + "_vs"), "");
        ASSERT_EQ(test::specializationProblem(pixel, stem + "_ps"), "");
    }
}

}  // namespace
}  // namespace Zaph
