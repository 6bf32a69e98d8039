// Which halves of the embedded shaders this build holds: SPIR-V always, DXIL never.
#pragma once

namespace Zaph {

// The build compiles its shaders from GLSL to SPIR-V only (no DXIL compiler is part of it), so
// every embedded shader's DXIL half is empty and the Direct3D 12 back end has no pipelines to draw
// with. The shader library's embedding and the graphics API's resolution both follow it.
inline constexpr bool BuildHoldsDXIL = false;

} // namespace Zaph
