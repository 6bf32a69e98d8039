// The renderer settings that persist between runs, with their JSON file.
#pragma once
#include <cstdint>
#include <istream>
#include <ostream>

namespace Zaph {

// What decides the API a graphics setting gives: whether the process runs under Wine, whether the
// platform offers Direct3D 12 and whether the build holds the Direct3D 12 shaders (DXIL).
struct GraphicsAPIPlatform {
    bool runsUnderWine = false;
    bool hasD3D12 = false;
    bool holdsDXIL = false;

    // This process and build (the Wine probe runs on the first call).
    static GraphicsAPIPlatform current();
    // Direct3D 12 can draw here: the platform offers it and the build holds its shaders.
    bool canDrawWithD3D12() const { return hasD3D12 && holdsDXIL; }
};

struct UserConfiguration {
    enum class GraphicsAPI : uint32_t {
        D3D12,
        Vulkan,
        Metal,
        Automatic,
        OptionCount
    };

    enum class Resolution : uint32_t {
        Original,
        WindowIntegerScale,
        Manual,
        OptionCount
    };

    enum class Antialiasing : uint32_t {
        None,
        MSAA2X,
        MSAA4X,
        MSAA8X,
        OptionCount
    };

    enum class Filtering : uint32_t {
        Nearest,
        Linear,
        AntiAliasedPixelScaling,
        OptionCount
    };

    enum class AspectRatio : uint32_t {
        Original,
        Expand,
        Manual,
        OptionCount
    };

    enum class Upscale2D : uint32_t {
        Original,
        ScaledOnly,
        All,
        OptionCount
    };

    enum class RefreshRate : uint32_t {
        Original,
        Display,
        Manual,
        OptionCount
    };

    enum class InternalColorFormat : uint32_t {
        Standard,
        High,
        Automatic,
        OptionCount
    };

    enum class HardwareResolve : uint32_t {
        Disabled,
        Enabled,
        Automatic,
        OptionCount
    };

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    uint32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = double(16.0f / 9.0f);
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = double(16.0f / 9.0f);
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    UserConfiguration() = default;

    // Reads the file layout; on malformed or mistyped input prints "JSON parsing error: ...",
    // restores every default and returns false.
    bool read(std::istream &stream);
    // Writes the file layout; false when the stream went bad.
    bool write(std::ostream &stream) const;
    // Clamps every field into its range.
    void validate();
    uint32_t msaaSampleCount() const;

    static uint32_t msaaSampleCountFor(Antialiasing antialiasing);
    static bool isGraphicsAPISupported(GraphicsAPI graphicsAPI);
    // "Automatic" becomes D3D12 where Direct3D 12 can draw and the process does not run under
    // Wine, else Vulkan; "D3D12" becomes Vulkan where Direct3D 12 cannot draw; other values are
    // kept. The one-argument form answers for this process and build.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI graphicsAPI);
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI graphicsAPI, const GraphicsAPIPlatform &platform);
    // The line that says why the setting gives another API than it names ("D3D12" where
    // Direct3D 12 cannot draw), or null when it gives the API it names.
    static const char *graphicsAPIFallbackReason(GraphicsAPI graphicsAPI, const GraphicsAPIPlatform &platform);
};

// Answers whether the process runs under Wine: a loaded "ntdll.dll" that exports
// "wine_get_version". The first answer is kept for the rest of the process.
bool isRunningUnderWine();

// The probe itself, over a lookup of a module's export: `moduleLoaded` tells whether the module
// is present and `exportsSymbol` whether it exports the name.
struct ModuleProbe {
    virtual ~ModuleProbe() = default;
    virtual bool moduleLoaded(const char *moduleName) = 0;
    virtual bool exportsSymbol(const char *moduleName, const char *symbolName) = 0;
};

bool detectWine(ModuleProbe &probe);

} // namespace Zaph
