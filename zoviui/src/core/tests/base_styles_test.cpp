/*
 * Checks the built-in base style text and the style sheet that is put together from it. The suite
 * registers the primary font and installs the colour parser once, before anything is parsed. The
 * tests then hold the text against a golden file, load further sheets with load_base_style_sheet
 * and read the result through get_base_style_sheet, and hand documents to the plugin that supplies
 * base rules on load. The font, the text and the base sheet belong to the process, not to a test,
 * so a test that changes one must leave it usable for the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "uiengine/core.h"
#include "zoviui/src/core/base_styles.h"
#include "zoviui/src/core/color_parser.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {
namespace {

// Binary mode keeps line endings as they are, so the golden comparison is byte for byte. A file
// that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Floats are compared exactly, so pass the same float the parser yields, such as 0.05f and not
// 0.05.
bool has_rule_for(const uie::StyleSheetContainer& container, uie::PropertyId id, float value) {
    for (const uie::StyleRule& rule : container.GetRules()) {
        auto it = rule.properties.find(id);
        if (it != rule.properties.end() && it->second.GetFloat() == value) return true;
    }
    return false;
}

class BaseStyles : public ::testing::Test {
protected:
    // The font has to be registered before the first get_base_styles_text call, which fixes the
    // name in the text.
    static void SetUpTestSuite() {
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        install_color_parser();
    }
};

TEST_F(BaseStyles, TextEqualsTheGoldenFile) {
    EXPECT_EQ(get_base_styles_text(), read_file(std::filesystem::path(ZOVIUI_GOLDEN_DIR) / "base_styles.rcss"));
    // Fixed at the first call.
    register_primary_font("Other.ttf", "Other");
    EXPECT_NE(get_base_styles_text().find("font-family: \"LatoLatin\";"), std::string::npos);
    // Puts the suite's font back for whatever reads the registration later.
    register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
}

TEST_F(BaseStyles, EveryBaseRuleParsesAndTheSheetFollowsThem) {
    // Holds the base rules alone; its rule count is the yardstick for the combined sheet below.
    uie::StyleSheetContainer container;
    uie::StreamMemory stream(get_base_styles_text());
    EXPECT_TRUE(container.LoadStyleSheetContainer(&stream));

    const auto dir = std::filesystem::path(testing::TempDir()) / "zovi_base_styles";
    std::filesystem::create_directories(dir);
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(dir / "zovi.rcss") << ".marker { opacity: 0.42; }\n";
    }
    load_base_style_sheet(dir / "zovi.rcss");
    auto base = get_base_style_sheet();
    ASSERT_NE(base, nullptr);
    ASSERT_GT(base->GetRules().size(), container.GetRules().size());
    // The file's rule must come last, after the base rules, so its 0.42 is found at the back.
    EXPECT_EQ(base->GetRules().back().properties.at(uie::PropertyId::Opacity).GetFloat(), 0.42f);

    // A document with its own sheet keeps its rules and gains the scrollbar rules.
    uie::ElementDocument document;
    auto own = std::make_shared<uie::StyleSheetContainer>();
    uie::StreamMemory own_stream(std::string(".own { opacity: 0.77; }\n"));
    own->LoadStyleSheetContainer(&own_stream);
    document.SetStyleSheetContainer(own);
    InitializeBaseRcssPlugin plugin;
    EXPECT_EQ(plugin.GetEventClasses(), uie::Plugin::EVT_DOCUMENT);
    plugin.OnDocumentLoad(&document);
    ASSERT_NE(document.GetStyleSheetContainer(), nullptr);
    EXPECT_TRUE(has_rule_for(*document.GetStyleSheetContainer(), uie::PropertyId::Opacity, 0.77f));
    // The document's own sheet has neither this opacity nor the width of 12, so both must have
    // come from the base rules.
    EXPECT_TRUE(has_rule_for(*document.GetStyleSheetContainer(), uie::PropertyId::Opacity, 0.05f));
    EXPECT_TRUE(has_rule_for(*document.GetStyleSheetContainer(), uie::PropertyId::Width, 12.0f));

    // A document without a sheet gets the base rules.
    uie::ElementDocument bare;
    plugin.OnDocumentLoad(&bare);
    ASSERT_NE(bare.GetStyleSheetContainer(), nullptr);
    EXPECT_EQ(bare.GetStyleSheetContainer()->GetRules().size(), base->GetRules().size());
}

TEST_F(BaseStyles, MissingSheetIsLoggedAndTheBaseRulesStay) {
    testing::internal::CaptureStderr();
    load_base_style_sheet(std::filesystem::path(testing::TempDir()) / "no-such-folder" / "zovi.rcss");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ui]"), std::string::npos) << err;
    // One newline means exactly one logged line for the failed load.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    ASSERT_NE(get_base_style_sheet(), nullptr);
    EXPECT_TRUE(has_rule_for(*get_base_style_sheet(), uie::PropertyId::Opacity, 0.05f));

    // A folder where the file should be cannot be read either.
    const auto dir = std::filesystem::path(testing::TempDir()) / "zovi_base_styles_dir" / "zovi.rcss";
    // Creates a directory that is itself named zovi.rcss, so the path exists and a mere existence
    // check would not catch it.
    std::filesystem::create_directories(dir);
    testing::internal::CaptureStderr();
    load_base_style_sheet(dir);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ui]"), std::string::npos);
    EXPECT_TRUE(has_rule_for(*get_base_style_sheet(), uie::PropertyId::Opacity, 0.05f));
}

}  // namespace
}  // namespace zoviui
