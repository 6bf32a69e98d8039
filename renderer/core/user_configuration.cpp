/*
 * Turns the renderer settings into JSON and back, brings them into range, and decides which
 * graphics API a setting leads to. Reading converts each known key by its field's type into a
 * fresh configuration and only then replaces the current one; ranges are left to validate, which
 * read does not call. The API choice depends on a GraphicsAPIPlatform, which callers can fill in
 * themselves or take from the running process, where a one-time probe looks for Wine.
 */
#include "renderer/core/user_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/dynlib.h"
#include "renderer/core/embedded_shaders.h"

namespace Zaph {

namespace {

// Declared without a body, so using an enumeration that has no name table fails to compile.
template <typename E>
struct EnumNames;

#define ZAPH_ENUM_NAMES(E, ...)                                   \
    template <>                                                   \
    struct EnumNames<E> {                                         \
        static constexpr std::string_view names[] = {__VA_ARGS__}; \
    };

using UC = UserConfiguration;
// A name's position is the enumerator's value, so each list must follow the order of its
// enumeration. OptionCount has no name.
ZAPH_ENUM_NAMES(UC::GraphicsAPI, "D3D12", "Vulkan", "Metal", "Automatic")
ZAPH_ENUM_NAMES(UC::Resolution, "Original", "WindowIntegerScale", "Manual")
ZAPH_ENUM_NAMES(UC::Antialiasing, "None", "MSAA2X", "MSAA4X", "MSAA8X")
ZAPH_ENUM_NAMES(UC::Filtering, "Nearest", "Linear", "AntiAliasedPixelScaling")
ZAPH_ENUM_NAMES(UC::AspectRatio, "Original", "Expand", "Manual")
ZAPH_ENUM_NAMES(UC::Upscale2D, "Original", "ScaledOnly", "All")
ZAPH_ENUM_NAMES(UC::RefreshRate, "Original", "Display", "Manual")
ZAPH_ENUM_NAMES(UC::InternalColorFormat, "Standard", "High", "Automatic")
ZAPH_ENUM_NAMES(UC::HardwareResolve, "Disabled", "Enabled", "Automatic")
#undef ZAPH_ENUM_NAMES

using json = nlohmann::json;

// A value without a name is written as the first name.
template <typename E>
json enumToJson(E value) {
    const auto &names = EnumNames<E>::names;
    const uint32_t index = uint32_t(value);
    // For GraphicsAPI the table has four names, so the value 4 (OptionCount) is written as
    // "D3D12".
    return std::string(index < std::size(names) ? names[index] : names[0]);
}

// Anything that matches no name, strings or not, reads as the first value.
template <typename E>
E enumFromJson(const json &value) {
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        const auto &names = EnumNames<E>::names;
        // The comparison is exact and case-sensitive: "vulkan" matches nothing and reads as D3D12.
        for (uint32_t i = 0; i < std::size(names); i++) {
            if (text == names[i]) {
                return E(i);
            }
        }
    }

    return E(0);
}

// Any JSON number converts; values outside the target's range saturate instead of wrapping.
template <typename T>
T integerFromJson(const json &value) {
    using Limits = std::numeric_limits<T>;
    // Unsigned numbers must be tested first, because is_number_integer also holds for them and a
    // value above the int64_t range would wrap. For int32_t, 3000000000 becomes 2147483647.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        return v > uint64_t(Limits::max()) ? Limits::max() : T(v);
    } else if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        // Clamping happens in 64 bits before the narrowing cast, so -5 read into a uint32_t
        // becomes 0 and not 4294967291.
        return T(std::clamp<int64_t>(v, int64_t(Limits::min()), int64_t(Limits::max())));
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // NaN fails both comparisons below and would reach the cast, which is undefined for it.
        if (std::isnan(v)) {
            return T(0);
        } else if (v <= double(Limits::min())) {
            return Limits::min();
        } else if (v >= double(Limits::max())) {
            return Limits::max();
        } else {
            // The fraction is dropped, so 59.9 reads as 59.
            return T(v);
        }
    }

    // Strings, booleans and null end up here. The exception leaves fromJson and makes read restore
    // the defaults for the whole configuration, not just for this field.
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

double doubleFromJson(const json &value) {
    // Integers pass this test too, so a file may hold 2 where 2.0 is meant.
    if (!value.is_number()) {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }

    return value.get<double>();
}

bool boolFromJson(const json &value) {
    if (!value.is_boolean()) {
        throw json::type_error::create(302, std::string("type must be boolean, but is ") + value.type_name(), &value);
    }

    return value.get<bool>();
}

// A missing key leaves the field as it is, which in fromJson means its default. That lets files
// lacking some settings still load.
template <typename T, typename Convert>
void readField(const json &object, const char *key, T &field, Convert convert) {
    auto it = object.find(key);
    if (it != object.end()) {
        field = convert(*it);
    }
}

template <typename E>
void readEnum(const json &object, const char *key, E &field) {
    readField(object, key, field, enumFromJson<E>);
}

// The keys must match those in fromJson letter for letter, since a key that is not found there is
// silently skipped. The library's default object type sorts its keys, so the order of these
// assignments does not show in the file.
json toJson(const UserConfiguration &c) {
    json j;
    j["graphicsAPI"] = enumToJson(c.graphicsAPI);
    j["resolution"] = enumToJson(c.resolution);
    j["displayBuffering"] = c.displayBuffering;
    j["antialiasing"] = enumToJson(c.antialiasing);
    j["resolutionMultiplier"] = c.resolutionMultiplier;
    j["downsampleMultiplier"] = c.downsampleMultiplier;
    j["filtering"] = enumToJson(c.filtering);
    j["aspectRatio"] = enumToJson(c.aspectRatio);
    j["aspectTarget"] = c.aspectTarget;
    j["extAspectRatio"] = enumToJson(c.extAspectRatio);
    j["extAspectTarget"] = c.extAspectTarget;
    j["upscale2D"] = enumToJson(c.upscale2D);
    j["threePointFiltering"] = c.threePointFiltering;
    j["refreshRate"] = enumToJson(c.refreshRate);
    j["refreshRateTarget"] = c.refreshRateTarget;
    j["internalColorFormat"] = enumToJson(c.internalColorFormat);
    j["hardwareResolve"] = enumToJson(c.hardwareResolve);
    j["idleWorkActive"] = c.idleWorkActive;
    j["developerMode"] = c.developerMode;
    return j;
}

// Builds a separate object, so an exception halfway through leaves the caller's configuration
// untouched. Unknown keys are ignored, and numbers are not checked against their allowed ranges
// here.
UserConfiguration fromJson(const json &j) {
    // Without this test an array or a string would look like an object with no keys and quietly
    // give the defaults, because find returns end() for such values.
    if (!j.is_object()) {
        throw json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
    }

    UserConfiguration c;
    readEnum(j, "graphicsAPI", c.graphicsAPI);
    readEnum(j, "resolution", c.resolution);
    readField(j, "displayBuffering", c.displayBuffering, integerFromJson<uint32_t>);
    readEnum(j, "antialiasing", c.antialiasing);
    readField(j, "resolutionMultiplier", c.resolutionMultiplier, doubleFromJson);
    readField(j, "downsampleMultiplier", c.downsampleMultiplier, integerFromJson<int32_t>);
    readEnum(j, "filtering", c.filtering);
    readEnum(j, "aspectRatio", c.aspectRatio);
    readField(j, "aspectTarget", c.aspectTarget, doubleFromJson);
    readEnum(j, "extAspectRatio", c.extAspectRatio);
    readField(j, "extAspectTarget", c.extAspectTarget, doubleFromJson);
    readEnum(j, "upscale2D", c.upscale2D);
    readField(j, "threePointFiltering", c.threePointFiltering, boolFromJson);
    readEnum(j, "refreshRate", c.refreshRate);
    readField(j, "refreshRateTarget", c.refreshRateTarget, integerFromJson<int32_t>);
    readEnum(j, "internalColorFormat", c.internalColorFormat);
    readEnum(j, "hardwareResolve", c.hardwareResolve);
    readField(j, "idleWorkActive", c.idleWorkActive, boolFromJson);
    readField(j, "developerMode", c.developerMode, boolFromJson);
    return c;
}

// Enumerations are clamped as signed numbers.
template <typename E>
void clampEnum(E &value, int32_t lo, int32_t hi) {
    // A stored 0xFFFFFFFF is seen as -1 and goes to the lower bound; an unsigned clamp would send
    // it to the upper one.
    value = E(uint32_t(std::clamp(int32_t(value), lo, hi)));
}

// NaN stays NaN; std::clamp would return it too, but only by accident of its comparisons.
void clampDouble(double &value, double lo, double hi) {
    if (std::isnan(value)) {
        return;
    }

    // Infinities are pulled to the nearer bound here.
    value = std::clamp(value, lo, hi);
}

} // namespace

bool UserConfiguration::read(std::istream &stream) {
    try {
        // Extraction throws on malformed or empty input, which leads to the handler below.
        json root;
        stream >> root;
        if (!root.is_object()) {
            throw json::type_error::create(306, std::string("cannot use value() with ") + root.type_name(), &root);
        }

        // A root object without this key is not an error: it gives the defaults and read still
        // succeeds.
        auto it = root.find("configuration");
        *this = (it != root.end()) ? fromJson(*it) : UserConfiguration();
    }
    catch (const std::exception &e) {
        fprintf(stderr, "JSON parsing error: %s\n", e.what());
        *this = UserConfiguration();
        return false;
    }

    // Only a bad stream counts as failure, because reaching the end of the input is normal here.
    return !stream.bad();
}

bool UserConfiguration::write(std::ostream &stream) const {
    json root;
    root["configuration"] = toJson(*this);
    // The width sets the indentation to four spaces. std::endl flushes, so a device error can show
    // up in the test that follows.
    stream << std::setw(4) << root << std::endl;
    return !stream.bad();
}

void UserConfiguration::validate() {
    clampEnum(graphicsAPI, 0, 3);
    // Metal lies inside the clamped range, so it needs its own replacement. Automatic is then
    // settled later by resolveGraphicsAPI.
    if (graphicsAPI == GraphicsAPI::Metal) {
        graphicsAPI = GraphicsAPI::Automatic;
    }

    clampEnum(resolution, 0, 2);
    displayBuffering = std::clamp(displayBuffering, 0U, 1U);
    clampEnum(antialiasing, 0, 3);
    clampEnum(filtering, 0, 2);
    clampEnum(aspectRatio, 0, 2);
    clampEnum(extAspectRatio, 0, 2);
    clampEnum(upscale2D, 0, 2);
    clampEnum(refreshRate, 0, 2);
    clampEnum(internalColorFormat, 0, 2);
    clampEnum(hardwareResolve, 0, 2);
    clampDouble(resolutionMultiplier, 0.0, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    // The bound is the float 0.1 widened to double, slightly above the double 0.1, so a stored 0.1
    // is raised to about 0.1000000015.
    clampDouble(aspectTarget, double(0.1f), 100.0);
    clampDouble(extAspectTarget, double(0.1f), 100.0);
    // Applied whatever refreshRate says, so the target is already in range if the mode later
    // becomes Manual.
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
}

uint32_t UserConfiguration::msaaSampleCount() const {
    return msaaSampleCountFor(antialiasing);
}

uint32_t UserConfiguration::msaaSampleCountFor(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X:
        return 2;
    case Antialiasing::MSAA4X:
        return 4;
    case Antialiasing::MSAA8X:
        return 8;
    // None and values outside the enumeration both count as one sample, so the result is usable
    // even before validate has run.
    default:
        return 1;
    }
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI graphicsAPI) {
    return graphicsAPI != GraphicsAPI::Metal;
}

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI graphicsAPI,
                                                                   const GraphicsAPIPlatform &platform) {
    switch (graphicsAPI) {
    case GraphicsAPI::Automatic:
        // Wine matters only for the automatic choice. With Direct3D 12 able to draw under Wine,
        // Automatic gives Vulkan while an explicit D3D12 is kept below.
        return platform.canDrawWithD3D12() && !platform.runsUnderWine ? GraphicsAPI::D3D12 : GraphicsAPI::Vulkan;
    case GraphicsAPI::D3D12:
        return platform.canDrawWithD3D12() ? GraphicsAPI::D3D12 : GraphicsAPI::Vulkan;
    default:
        // Metal is also returned unchanged; validate is the step that replaces it.
        return graphicsAPI;
    }
}

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI graphicsAPI) {
    return resolveGraphicsAPI(graphicsAPI, GraphicsAPIPlatform::current());
}

const char *UserConfiguration::graphicsAPIFallbackReason(GraphicsAPI graphicsAPI, const GraphicsAPIPlatform &platform) {
    // Automatic never yields a reason, even when it ends up as Vulkan, because it names no API
    // that could be missed.
    if (graphicsAPI != GraphicsAPI::D3D12 || platform.canDrawWithD3D12()) {
        return nullptr;
    }

    // At least one of the two conditions is false here, so having Direct3D 12 means that the
    // shaders are what is lacking. If both are lacking, the platform is blamed.
    return platform.hasD3D12
               ? "The graphics API is set to D3D12, but this build holds no Direct3D 12 shaders (DXIL): using Vulkan instead."
               : "The graphics API is set to D3D12, but this platform has no Direct3D 12: using Vulkan instead.";
}

GraphicsAPIPlatform GraphicsAPIPlatform::current() {
    GraphicsAPIPlatform platform;
    platform.runsUnderWine = isRunningUnderWine();
#ifdef _WIN32
    platform.hasD3D12 = true;
#endif
    // On other systems hasD3D12 stays false, so this value alone cannot make D3D12 the result.
    platform.holdsDXIL = BuildHoldsDXIL;
    return platform;
}

bool detectWine(ModuleProbe &probe) {
    const char *moduleName = "ntdll.dll";
    // The module must be asked for before its export: PlatformModuleProbe looks the symbol up in
    // the library that this call opened.
    if (!probe.moduleLoaded(moduleName)) {
        return false;
    }

    return probe.exportsSymbol(moduleName, "wine_get_version");
}

namespace {

class PlatformModuleProbe final : public ModuleProbe {
public:
    bool moduleLoaded(const char *moduleName) override {
        return library.open(moduleName);
    }

    // The module name is ignored, since the lookup goes to whichever library moduleLoaded opened
    // last.
    bool exportsSymbol(const char *, const char *symbolName) override {
        return library.symbol(symbolName) != nullptr;
    }

private:
    platform::DynamicLibrary library;
};

} // namespace

bool isRunningUnderWine() {
    // Initialisation of a function-local static runs once even when several threads arrive
    // together; later calls just read the stored answer.
    static const bool underWine = [] {
        PlatformModuleProbe probe;
        return detectWine(probe);
    }();

    return underWine;
}

} // namespace Zaph
