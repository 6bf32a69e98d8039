/*
 * Checks how the configuration is written as JSON, read back, brought into range and turned into a
 * graphics API. Reading and validating are separate steps: a read accepts numbers that are out of
 * range and APIs that cannot be used, and validate() corrects them later. A rejected read leaves
 * the defaults, not the values held before. The API tests pass in a described platform or a fake
 * module probe, so the rules for Windows, Wine and Linux can be tested on one machine, and then
 * check the running build itself.
 */
#include "renderer/core/user_configuration.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using Zaph::UserConfiguration;
using API = UserConfiguration::GraphicsAPI;

namespace {

// Compares the written text, so it sees a field only as write() prints it. An antialiasing value
// without a name prints as "None" and would count as the default here.
bool sameAsDefaults(const UserConfiguration &c) {
    std::ostringstream a, b;
    c.write(a);
    UserConfiguration().write(b);
    return a.str() == b.str();
}

struct ReadResult {
    bool ok;
    std::string errors;
    UserConfiguration config;
};

// The starting configuration is taken by value, so the caller's copy stays as it was and the
// result holds what the read left behind. The capture surrounds only the read; it has to be ended
// before another one starts, which GetCapturedStderr() does.
ReadResult readText(const std::string &text, UserConfiguration start = {}) {
    std::istringstream stream(text);
    testing::internal::CaptureStderr();
    const bool ok = start.read(stream);
    return { ok, testing::internal::GetCapturedStderr(), start };
}

// A configuration far from the defaults, to show that a failed read restores every field.
UserConfiguration changed() {
    UserConfiguration c;
    c.graphicsAPI = API::Vulkan;
    c.resolutionMultiplier = 4.0;
    c.downsampleMultiplier = 3;
    c.developerMode = true;
    c.refreshRateTarget = 144;
    return c;
}

} // namespace

TEST(UserConfigurationTest, DefaultsWriteExactText) {
    // The whole text is fixed: keys in alphabetical order, four spaces per level, a decimal point
    // even in 2.0 and a line break at the end. The aspect targets print as 1.7777777910232544
    // because the default is 16/9 in single precision widened to double; 16.0 / 9.0 in double
    // would print 1.7777777777777777. A new field or a changed default has to be entered here too.
    const std::string expected =
        "{\n"
        "    \"configuration\": {\n"
        "        \"antialiasing\": \"None\",\n"
        "        \"aspectRatio\": \"Original\",\n"
        "        \"aspectTarget\": 1.7777777910232544,\n"
        "        \"developerMode\": false,\n"
        "        \"displayBuffering\": 0,\n"
        "        \"downsampleMultiplier\": 1,\n"
        "        \"extAspectRatio\": \"Original\",\n"
        "        \"extAspectTarget\": 1.7777777910232544,\n"
        "        \"filtering\": \"AntiAliasedPixelScaling\",\n"
        "        \"graphicsAPI\": \"Automatic\",\n"
        "        \"hardwareResolve\": \"Automatic\",\n"
        "        \"idleWorkActive\": true,\n"
        "        \"internalColorFormat\": \"Automatic\",\n"
        "        \"refreshRate\": \"Original\",\n"
        "        \"refreshRateTarget\": 60,\n"
        "        \"resolution\": \"WindowIntegerScale\",\n"
        "        \"resolutionMultiplier\": 2.0,\n"
        "        \"threePointFiltering\": true,\n"
        "        \"upscale2D\": \"ScaledOnly\"\n"
        "    }\n"
        "}\n";
    std::ostringstream stream;
    EXPECT_TRUE(UserConfiguration().write(stream));
    EXPECT_EQ(stream.str(), expected);
}

TEST(UserConfigurationTest, WriteReadRoundTrip) {
    // Each written field gets a value other than its default. The configuration read back starts
    // from the defaults, so a key that read() skips shows up as a difference. Add new fields here
    // with a value that is not the default.
    UserConfiguration c;
    c.graphicsAPI = API::Vulkan;
    c.resolution = UserConfiguration::Resolution::Manual;
    c.displayBuffering = 1;
    c.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    c.resolutionMultiplier = 3.25;
    c.downsampleMultiplier = 4;
    c.filtering = UserConfiguration::Filtering::Nearest;
    c.aspectRatio = UserConfiguration::AspectRatio::Manual;
    c.aspectTarget = 2.3333333333333335;
    c.extAspectRatio = UserConfiguration::AspectRatio::Expand;
    c.extAspectTarget = 1.25;
    c.upscale2D = UserConfiguration::Upscale2D::All;
    c.threePointFiltering = false;
    c.refreshRate = UserConfiguration::RefreshRate::Manual;
    c.refreshRateTarget = 144;
    c.internalColorFormat = UserConfiguration::InternalColorFormat::High;
    c.hardwareResolve = UserConfiguration::HardwareResolve::Disabled;
    c.idleWorkActive = false;
    c.developerMode = true;

    std::stringstream stream;
    ASSERT_TRUE(c.write(stream));
    UserConfiguration back;
    ASSERT_TRUE(back.read(stream));
    std::ostringstream a, b;
    c.write(a);
    back.write(b);
    EXPECT_EQ(a.str(), b.str());
    // Comparing texts alone would miss lost digits: a number shortened on the first write would be
    // read and written again in the same short form. 7/3 needs all 17 digits to return as the same
    // double, so the values are compared directly.
    EXPECT_EQ(back.aspectTarget, c.aspectTarget);
    EXPECT_EQ(back.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
}

// The fallback is the first name in the enumeration, not the field's default: API(7) is written as
// "D3D12" although the default is Automatic. write() therefore differs from validate(), which
// turns an API above the range into Automatic.
TEST(UserConfigurationTest, UnnamedEnumerationValuesWriteFirstName) {
    UserConfiguration c;
    c.antialiasing = UserConfiguration::Antialiasing(4);
    c.graphicsAPI = API(7);
    std::ostringstream stream;
    c.write(stream);
    EXPECT_NE(stream.str().find("\"antialiasing\": \"None\""), std::string::npos);
    EXPECT_NE(stream.str().find("\"graphicsAPI\": \"D3D12\""), std::string::npos);
}

TEST(UserConfigurationTest, AcceptedFilesKeepDefaultsForTheRest) {
    struct Case {
        const char *text;
        API graphicsAPI;
        int32_t downsampleMultiplier;
        bool developerMode;
    };

    // An absent key gives the default, but a graphicsAPI that is present and not a known name
    // gives the first value, D3D12; names are case-sensitive, and a number or null counts as
    // unknown. Numbers lose their fraction toward zero and stop at the limits of the type:
    // 9000000000 becomes 2147483647, where wrapping to 32 bits would give 410065408. The -2 stays,
    // since read() does not apply the lower limit of 1 that validate() does.
    const Case cases[] = {
        { R"({"configuration": {}})", API::Automatic, 1, false },
        { R"({"other": 1})", API::Automatic, 1, false },
        { R"({"configuration": {"graphicsAPI": "Vulkan"}})", API::Vulkan, 1, false },
        { R"({"configuration": {"graphicsAPI": "OpenGL"}})", API::D3D12, 1, false },
        { R"({"configuration": {"graphicsAPI": "vulkan"}})", API::D3D12, 1, false },
        { R"({"configuration": {"graphicsAPI": 1}})", API::D3D12, 1, false },
        { R"({"configuration": {"graphicsAPI": null}})", API::D3D12, 1, false },
        { R"({"configuration": {"downsampleMultiplier": 2.9}})", API::Automatic, 2, false },
        { R"({"configuration": {"downsampleMultiplier": -2.9}})", API::Automatic, -2, false },
        { R"({"configuration": {"downsampleMultiplier": 1e300}})", API::Automatic, std::numeric_limits<int32_t>::max(), false },
        { R"({"configuration": {"downsampleMultiplier": -1e300}})", API::Automatic, std::numeric_limits<int32_t>::min(), false },
        { R"({"configuration": {"downsampleMultiplier": 9000000000}})", API::Automatic, std::numeric_limits<int32_t>::max(), false },
        { R"({"configuration": {"downsampleMultiplier": 18446744073709551615}})", API::Automatic, std::numeric_limits<int32_t>::max(), false },
        { R"({"configuration": {"developerMode": true}, "unknown": [1, 2]})", API::Automatic, 1, true },
        // Text after the first complete value is not examined.
        { R"({"configuration": {"developerMode": true}} trailing {)", API::Automatic, 1, true },
    };

    for (const Case &c : cases) {
        const ReadResult r = readText(c.text);
        EXPECT_TRUE(r.ok) << c.text;
        // Unknown names and saturated numbers are accepted silently; only a rejected file prints a
        // line.
        EXPECT_EQ(r.errors, "") << c.text;
        EXPECT_EQ(r.config.graphicsAPI, c.graphicsAPI) << c.text;
        EXPECT_EQ(r.config.downsampleMultiplier, c.downsampleMultiplier) << c.text;
        EXPECT_EQ(r.config.developerMode, c.developerMode) << c.text;
    }

    // Reading starts afresh: with Vulkan, a multiplier of 4.0 and the other changed values set
    // beforehand, an empty "configuration" object still brings back the defaults instead of
    // keeping them.
    EXPECT_TRUE(sameAsDefaults(readText(R"({"configuration": {}})", changed()).config));
}

TEST(UserConfigurationTest, UnsignedFieldSaturates) {
    // Negative input stops at 0 rather than wrapping to 4294967295, and 1e20 stops at the largest
    // 32-bit value.
    EXPECT_EQ(readText(R"({"configuration": {"displayBuffering": -1}})").config.displayBuffering, 0u);
    EXPECT_EQ(readText(R"({"configuration": {"displayBuffering": 1e20}})").config.displayBuffering, std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(readText(R"({"configuration": {"refreshRateTarget": 75.5}})").config.refreshRateTarget, 75);
}

TEST(UserConfigurationTest, RejectedFilesRestoreEveryDefault) {
    // These fail for three reasons: text that is not complete, valid JSON (comments and NaN
    // included), a top level or "configuration" that is not an object, and a boolean or number
    // field of the wrong type. Booleans and numbers are strict where enumerations are lenient: 1
    // is no boolean and "2.0" no number. The null for "idleWorkActive" also discards the valid
    // "Vulkan" beside it, so a file is taken whole or not at all.
    const char *cases[] = {
        "",
        "[]",
        "42",
        "{\"configuration\": []}",
        "{\"configuration\": \"Vulkan\"}",
        "{\"configuration\": {\"developerMode\": 1}}",
        "{\"configuration\": {\"resolutionMultiplier\": \"2.0\"}}",
        "{\"configuration\": {\"refreshRateTarget\": true}}",
        "{\"configuration\": {\"graphicsAPI\": \"Vulkan\", \"idleWorkActive\": null}}",
        "{\"configuration\": {\"graphicsAPI\": \"Vulkan\"",
        "// comment\n{\"configuration\": {}}",
        "{\"configuration\": {\"downsampleMultiplier\": NaN}}",
    };

    for (const char *text : cases) {
        // Starting from changed values tells a real reset from a read that merely leaves the
        // object alone.
        const ReadResult r = readText(text, changed());
        EXPECT_FALSE(r.ok) << text;
        // rfind() with position 0 can match only at the start, so this tests the prefix without
        // fixing the parser's wording after it.
        EXPECT_EQ(r.errors.rfind("JSON parsing error: ", 0), 0u) << text << " printed " << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << text;
        EXPECT_TRUE(sameAsDefaults(r.config)) << text;
    }
}

TEST(UserConfigurationTest, BadStreamsReportFailure) {
    std::ostringstream out;
    // With badbit set, the stream discards output, so write() has to report the stream's state and
    // not just that it ran to the end.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(UserConfiguration().write(out));
}

TEST(UserConfigurationTest, ValidateClampsEveryField) {
    struct Case {
        const char *name;
        // Lambdas without captures convert to plain function pointers, which keeps each row to a
        // name, one change and one check. Each row runs on a new configuration, so no change
        // reaches the next.
        void (*set)(UserConfiguration &);
        bool (*check)(const UserConfiguration &);
    };

    // Enumerations are clamped as signed numbers: 0xFFFFFFFF counts as -1 and goes to the first
    // value, while a value just past the end goes to the last. graphicsAPI differs in that Metal,
    // a named value, also becomes Automatic. NaN passes through unchanged, so code after
    // validate() can still meet it. The lower aspect limit, 0.10000000149011612, is 0.1 in single
    // precision widened to double; it lies slightly above the double 0.1, which is why an
    // extAspectTarget of 0.1 is raised.
    const Case cases[] = {
        { "graphicsAPI above", [](UserConfiguration &c) { c.graphicsAPI = API(9); }, [](const UserConfiguration &c) { return c.graphicsAPI == API::Automatic; } },
        { "graphicsAPI Metal", [](UserConfiguration &c) { c.graphicsAPI = API::Metal; }, [](const UserConfiguration &c) { return c.graphicsAPI == API::Automatic; } },
        { "graphicsAPI negative", [](UserConfiguration &c) { c.graphicsAPI = API(0xFFFFFFFF); }, [](const UserConfiguration &c) { return c.graphicsAPI == API::D3D12; } },
        { "resolution", [](UserConfiguration &c) { c.resolution = UserConfiguration::Resolution(5); }, [](const UserConfiguration &c) { return c.resolution == UserConfiguration::Resolution::Manual; } },
        { "displayBuffering", [](UserConfiguration &c) { c.displayBuffering = 7; }, [](const UserConfiguration &c) { return c.displayBuffering == 1; } },
        { "antialiasing", [](UserConfiguration &c) { c.antialiasing = UserConfiguration::Antialiasing(4); }, [](const UserConfiguration &c) { return c.antialiasing == UserConfiguration::Antialiasing::MSAA8X; } },
        { "antialiasing negative", [](UserConfiguration &c) { c.antialiasing = UserConfiguration::Antialiasing(0x80000000); }, [](const UserConfiguration &c) { return c.antialiasing == UserConfiguration::Antialiasing::None; } },
        { "filtering", [](UserConfiguration &c) { c.filtering = UserConfiguration::Filtering(3); }, [](const UserConfiguration &c) { return c.filtering == UserConfiguration::Filtering::AntiAliasedPixelScaling; } },
        { "aspectRatio", [](UserConfiguration &c) { c.aspectRatio = UserConfiguration::AspectRatio(3); }, [](const UserConfiguration &c) { return c.aspectRatio == UserConfiguration::AspectRatio::Manual; } },
        { "extAspectRatio", [](UserConfiguration &c) { c.extAspectRatio = UserConfiguration::AspectRatio(3); }, [](const UserConfiguration &c) { return c.extAspectRatio == UserConfiguration::AspectRatio::Manual; } },
        { "upscale2D", [](UserConfiguration &c) { c.upscale2D = UserConfiguration::Upscale2D(3); }, [](const UserConfiguration &c) { return c.upscale2D == UserConfiguration::Upscale2D::All; } },
        { "refreshRate", [](UserConfiguration &c) { c.refreshRate = UserConfiguration::RefreshRate(3); }, [](const UserConfiguration &c) { return c.refreshRate == UserConfiguration::RefreshRate::Manual; } },
        { "internalColorFormat", [](UserConfiguration &c) { c.internalColorFormat = UserConfiguration::InternalColorFormat(3); }, [](const UserConfiguration &c) { return c.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic; } },
        { "hardwareResolve", [](UserConfiguration &c) { c.hardwareResolve = UserConfiguration::HardwareResolve(3); }, [](const UserConfiguration &c) { return c.hardwareResolve == UserConfiguration::HardwareResolve::Automatic; } },
        { "resolutionMultiplier high", [](UserConfiguration &c) { c.resolutionMultiplier = 64.0; }, [](const UserConfiguration &c) { return c.resolutionMultiplier == 32.0; } },
        { "resolutionMultiplier low", [](UserConfiguration &c) { c.resolutionMultiplier = -1.0; }, [](const UserConfiguration &c) { return c.resolutionMultiplier == 0.0; } },
        { "resolutionMultiplier NaN", [](UserConfiguration &c) { c.resolutionMultiplier = std::nan(""); }, [](const UserConfiguration &c) { return std::isnan(c.resolutionMultiplier); } },
        { "downsampleMultiplier low", [](UserConfiguration &c) { c.downsampleMultiplier = 0; }, [](const UserConfiguration &c) { return c.downsampleMultiplier == 1; } },
        { "downsampleMultiplier high", [](UserConfiguration &c) { c.downsampleMultiplier = 33; }, [](const UserConfiguration &c) { return c.downsampleMultiplier == 32; } },
        { "downsampleMultiplier kept", [](UserConfiguration &c) { c.downsampleMultiplier = 2; }, [](const UserConfiguration &c) { return c.downsampleMultiplier == 2; } },
        { "aspectTarget low", [](UserConfiguration &c) { c.aspectTarget = 0.0; }, [](const UserConfiguration &c) { return c.aspectTarget == 0.10000000149011612; } },
        { "aspectTarget high", [](UserConfiguration &c) { c.aspectTarget = 1000.0; }, [](const UserConfiguration &c) { return c.aspectTarget == 100.0; } },
        { "extAspectTarget low", [](UserConfiguration &c) { c.extAspectTarget = 0.1; }, [](const UserConfiguration &c) { return c.extAspectTarget == 0.10000000149011612; } },
        { "extAspectTarget NaN", [](UserConfiguration &c) { c.extAspectTarget = std::nan(""); }, [](const UserConfiguration &c) { return std::isnan(c.extAspectTarget); } },
        { "refreshRateTarget low", [](UserConfiguration &c) { c.refreshRateTarget = 5; }, [](const UserConfiguration &c) { return c.refreshRateTarget == 10; } },
        { "refreshRateTarget high", [](UserConfiguration &c) { c.refreshRateTarget = 5000; }, [](const UserConfiguration &c) { return c.refreshRateTarget == 1000; } },
    };

    for (const Case &c : cases) {
        UserConfiguration config;
        c.set(config);
        config.validate();
        EXPECT_TRUE(c.check(config)) << c.name;
    }

    UserConfiguration defaults;
    // The defaults have to lie inside the limits, so validating them changes nothing. A new
    // default or a tighter limit that breaks this fails here.
    defaults.validate();
    EXPECT_TRUE(sameAsDefaults(defaults));

    // A file value of Metal reads as Metal and is validated to Automatic.
    UserConfiguration metal = readText(R"({"configuration": {"graphicsAPI": "Metal"}})").config;
    // The read keeps Metal as it stands, so a caller that skips validate() would go on with an API
    // that isGraphicsAPISupported() denies.
    EXPECT_EQ(metal.graphicsAPI, API::Metal);
    metal.validate();
    EXPECT_EQ(metal.graphicsAPI, API::Automatic);
}

TEST(UserConfigurationTest, SampleCounts) {
    using AA = UserConfiguration::Antialiasing;
    EXPECT_EQ(UserConfiguration::msaaSampleCountFor(AA::None), 1u);
    EXPECT_EQ(UserConfiguration::msaaSampleCountFor(AA::MSAA2X), 2u);
    EXPECT_EQ(UserConfiguration::msaaSampleCountFor(AA::MSAA4X), 4u);
    EXPECT_EQ(UserConfiguration::msaaSampleCountFor(AA::MSAA8X), 8u);
    UserConfiguration c;
    // A value past the end counts as one sample, not the 16 that shifting 1 by 4 would give.
    // validate() would instead turn the same value into MSAA8X, so the order of the two calls
    // matters.
    c.antialiasing = AA(4);
    EXPECT_EQ(c.msaaSampleCount(), 1u);
    c.antialiasing = AA::MSAA8X;
    EXPECT_EQ(c.msaaSampleCount(), 8u);
}

TEST(UserConfigurationTest, GraphicsAPIQuestions) {
    EXPECT_FALSE(UserConfiguration::isGraphicsAPISupported(API::Metal));
    // This asks whether a setting is acceptable, not whether this build can draw with it: D3D12 is
    // supported here even though the table test below resolves it to Vulkan in a build without
    // DXIL.
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::D3D12));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Vulkan));
    EXPECT_TRUE(UserConfiguration::isGraphicsAPISupported(API::Automatic));
}

// What each setting gives, by whether the process runs under Wine, whether the platform has
// Direct3D 12 and whether the build holds DXIL; "D3D12" that cannot draw says why.
TEST(UserConfigurationTest, GraphicsAPIResolutionTable) {
    // When both the platform and the shaders are missing, the platform's message wins, as the
    // Linux row for D3D12 shows. Both texts are compared in full, so a change of wording has to be
    // made here as well.
    constexpr const char *NoDXIL =
        "The graphics API is set to D3D12, but this build holds no Direct3D 12 shaders (DXIL): using Vulkan instead.";
    constexpr const char *NoPlatform = "The graphics API is set to D3D12, but this platform has no Direct3D 12: using Vulkan instead.";
    struct Row {
        bool wine, d3d12, dxil;
        API setting, resolved;
        const char *reason;
    };
    // D3D12 is kept only when the platform has Direct3D 12 and the build holds DXIL. Automatic
    // needs both and also must not be under Wine. A reason is given only when an explicit D3D12
    // setting is replaced; Automatic turning into Vulkan is a normal choice and stays silent.
    const Row rows[] = {
        // Linux (no Direct3D 12, no DXIL).
        {false, false, false, API::Automatic, API::Vulkan, nullptr},
        {false, false, false, API::D3D12, API::Vulkan, NoPlatform},
        {false, false, false, API::Vulkan, API::Vulkan, nullptr},
        // Windows, a build without DXIL (this one).
        {false, true, false, API::Automatic, API::Vulkan, nullptr},
        {false, true, false, API::D3D12, API::Vulkan, NoDXIL},
        {false, true, false, API::Vulkan, API::Vulkan, nullptr},
        // Wine, a build without DXIL.
        {true, true, false, API::Automatic, API::Vulkan, nullptr},
        {true, true, false, API::D3D12, API::Vulkan, NoDXIL},
        {true, true, false, API::Vulkan, API::Vulkan, nullptr},
        // Windows, a build with DXIL.
        {false, true, true, API::Automatic, API::D3D12, nullptr},
        {false, true, true, API::D3D12, API::D3D12, nullptr},
        {false, true, true, API::Vulkan, API::Vulkan, nullptr},
        // Wine, a build with DXIL: "Automatic" keeps to Vulkan.
        {true, true, true, API::Automatic, API::Vulkan, nullptr},
        {true, true, true, API::D3D12, API::D3D12, nullptr},
        {true, true, true, API::Vulkan, API::Vulkan, nullptr},
        // Metal is kept everywhere (set-up then refuses it).
        {false, true, true, API::Metal, API::Metal, nullptr},
        {true, false, false, API::Metal, API::Metal, nullptr},
    };
    for (const Row &row : rows) {
        Zaph::GraphicsAPIPlatform platform;
        platform.runsUnderWine = row.wine;
        platform.hasD3D12 = row.d3d12;
        platform.holdsDXIL = row.dxil;
        const std::string what = std::string("wine ") + (row.wine ? "1" : "0") + ", d3d12 " + (row.d3d12 ? "1" : "0") +
                                 ", dxil " + (row.dxil ? "1" : "0") + ", setting " + std::to_string(uint32_t(row.setting));
        EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(row.setting, platform), row.resolved) << what;
        const char *reason = UserConfiguration::graphicsAPIFallbackReason(row.setting, platform);
        // A null reason means that nothing was replaced. It is turned into a marker text first,
        // because building a std::string from a null pointer is undefined.
        EXPECT_EQ(reason == nullptr ? std::string("(none)") : std::string(reason),
                  row.reason == nullptr ? std::string("(none)") : std::string(row.reason))
            << what;
    }

    // This build holds no DXIL, so here every setting but Metal gives Vulkan.
    const Zaph::GraphicsAPIPlatform here = Zaph::GraphicsAPIPlatform::current();
    // This ties the test to a build without DXIL. In a build that holds it, this check fails, and
    // on Windows outside Wine the loop below would get D3D12 for two of its settings.
    EXPECT_FALSE(here.holdsDXIL);
#ifdef _WIN32
    // Nothing is asserted about Wine in this branch, so the test can run both on Windows and under
    // Wine.
    EXPECT_TRUE(here.hasD3D12);
#else
    // No "ntdll.dll" and no Direct3D 12 on this platform.
    EXPECT_FALSE(Zaph::isRunningUnderWine());
    EXPECT_FALSE(here.runsUnderWine || here.hasD3D12);
#endif
    for (API setting : {API::Automatic, API::D3D12, API::Vulkan}) {
        // Without a platform argument the answer has to fit the running system. On Windows the
        // missing DXIL alone rules out Direct3D 12; elsewhere the platform lacks it too.
        EXPECT_EQ(UserConfiguration::resolveGraphicsAPI(setting), API::Vulkan);
    }
}

TEST(UserConfigurationTest, WineDetectionNeedsModuleAndExport) {
    // Stands in for the system's module list and records the names it is asked for. The two
    // answers have no initial value, so each case sets both before calling detectWine().
    struct Probe : Zaph::ModuleProbe {
        bool loaded;
        bool exports;
        std::string askedModule;
        std::string askedSymbol;
        bool moduleLoaded(const char *moduleName) override {
            askedModule = moduleName;
            return loaded;
        }
        // The module name is left unnamed and unrecorded here; only the symbol is checked.
        bool exportsSymbol(const char *, const char *symbolName) override {
            askedSymbol = symbolName;
            return exports;
        }
    };

    Probe none;
    none.loaded = false;
    // The export answer is true on purpose: with the module missing, detection has to stop at the
    // first question and never ask for the symbol.
    none.exports = true;
    EXPECT_FALSE(Zaph::detectWine(none));
    EXPECT_EQ(none.askedModule, "ntdll.dll");
    EXPECT_EQ(none.askedSymbol, "");

    Probe windows;
    windows.loaded = true;
    // Windows itself loads ntdll.dll into its processes, so finding the module proves nothing;
    // only the extra export tells Wine apart.
    windows.exports = false;
    EXPECT_FALSE(Zaph::detectWine(windows));

    Probe wine;
    wine.loaded = true;
    wine.exports = true;
    EXPECT_TRUE(Zaph::detectWine(wine));
    EXPECT_EQ(wine.askedSymbol, "wine_get_version");
}
