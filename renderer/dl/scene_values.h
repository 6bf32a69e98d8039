// The lighting and tone-mapping values of a scene, as a fresh scene preset holds them: what the
// frame pipeline starts each frame from and what the editor's scene presets store.
#pragma once

namespace Zaph {

struct SceneValues {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    // Colours are kept in four-float slots; the fourth is not stored in JSON.
    float ambientBaseColor[4] = {0.03f, 0.03f, 0.03f, 0.0f};
    float ambientNoGIColor[4] = {0.03f, 0.03f, 0.03f, 0.0f};
    float eyeLightDiffuseColor[4] = {0.008f, 0.008f, 0.008f, 0.0f};
    float eyeLightSpecularColor[4] = {0.004f, 0.004f, 0.004f, 0.0f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

} // namespace Zaph
