/*
 * Checks the shipped asset files by running shell tools on them: the prompt font must cover the
 * listed code points, and two text fonts must equal the system's installed copies byte for byte.
 * Paths come from get_asset_path, so the assets folder must sit beside the test program. fc-query,
 * cmp and the installed fonts must be present too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "zoviui/src/core/program_config.h"

namespace zoviui {
namespace {

// Returns what the command writes to standard output. The exit status is dropped, so a failed
// command shows up only as missing or empty text.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Every code point the input names draw with the prompt font.
std::set<unsigned> prompt_code_points() {
    std::set<unsigned> s;
    // Both bounds are inclusive: these three loops add 26, 10 and 12 code points.
    for (unsigned c = 0xFF21; c <= 0xFF3A; ++c) s.insert(c);
    for (unsigned c = 0xFF10; c <= 0xFF19; ++c) s.insert(c);
    for (unsigned c = 0x2460; c <= 0x246B; ++c) s.insert(c);
    for (unsigned c : {0x23F5u, 0x23F4u, 0x23F7u, 0x23F6u, 0x242Fu, 0x242Eu, 0x242Du, 0x242Bu, 0x243Au, 0x242Cu,
                       0x2430u, 0x2431u, 0x2432u, 0x2434u, 0x2435u, 0x2436u, 0x2437u, 0x2438u, 0x2439u, 0x2433u,
                       0x2429u})
        s.insert(c);
    for (unsigned c : {0x21A7u, 0x21A6u, 0x21A4u, 0x21A5u, 0x21FAu, 0x21F9u, 0x21FBu, 0x21BAu, 0x21BBu, 0x2198u,
                       0x2199u, 0x219Fu, 0x21A1u, 0x219Eu, 0x21A0u, 0x21E5u, 0x2276u, 0x2277u, 0x2278u, 0x2279u,
                       0x21E7u})
        s.insert(c);
    for (unsigned c : {0x27F5u, 0x27F7u, 0x27F6u, 0x278Du, 0x278Eu, 0x27FCu}) s.insert(c);
    for (unsigned c : {0x21C0u, 0x21BCu, 0x21C2u, 0x21BEu, 0x21C1u, 0x21BDu, 0x21C3u, 0x21BFu, 0x2196u, 0x21DCu,
                       0x2197u, 0x21DDu})
        s.insert(c);
    return s;
}

TEST(Assets, PromptFontCoversEveryInputGlyph) {
    const std::string font = get_asset_path("promptfont/promptfont.ttf").string();
    // The quotes keep a path with spaces as one shell argument.
    EXPECT_NE(run("fc-query --format='%{family}' '" + font + "'").find("promptfont"), std::string::npos);
    // fc-query lists the charset as ranges of hexadecimal code points.
    const std::string ranges = run("fc-query --format='%{charset}' '" + font + "'");
    // If fc-query prints nothing this stays empty and every glyph check fails, so a missing tool
    // cannot pass unnoticed.
    std::set<unsigned> covered;
    size_t pos = 0;
    while (pos < ranges.size()) {
        size_t end = ranges.find(' ', pos);
        std::string item = ranges.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!item.empty()) {
            size_t dash = item.find('-');
            // "20-7e" covers 0x20 to 0x7e with both ends; "21a7" has no dash, so the whole item is
            // read and hi equals lo.
            unsigned lo = std::stoul(item.substr(0, dash), nullptr, 16);
            unsigned hi = dash == std::string::npos ? lo : std::stoul(item.substr(dash + 1), nullptr, 16);
            for (unsigned c = lo; c <= hi; ++c) covered.insert(c);
        }
        // The last item has no space after it, so the loop ends here.
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    for (unsigned c : prompt_code_points()) EXPECT_TRUE(covered.count(c)) << std::hex << "U+" << c;
}

TEST(Assets, FontsComeFromDebiansFiles) {
    const std::string lato = get_asset_path("LatoLatin-Regular.ttf").string();
    // cmp -s prints nothing and exits with 0 only for identical files; a difference or a missing
    // file gives another status.
    EXPECT_EQ(std::system(("cmp -s '" + lato + "' /usr/share/fonts/truetype/lato/Lato-Regular.ttf").c_str()), 0);
    const std::string emoji = get_asset_path("NotoEmoji-Regular.ttf").string();
    EXPECT_EQ(std::system(("cmp -s '" + emoji + "' /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf").c_str()),
              0);
    // These files are checked for presence only, and the message names the one that is missing.
    for (const char* licence : {"LatoLatin-LICENSE.txt", "NotoEmoji-LICENSE.txt", "promptfont/DejaVu-LICENSE.txt",
                                "zovi.rcss"})
        EXPECT_TRUE(std::filesystem::exists(get_asset_path(licence))) << licence;
}

}  // namespace
}  // namespace zoviui
