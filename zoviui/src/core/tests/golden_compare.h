// The golden-image comparison of the engine's tests for the UI's tests: the core's render
// interface decodes images from memory only, and the comparison reads files, so this header
// carries a private copy of the decoder. Include it from one source file per test program.
#pragma once

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"
#undef STB_IMAGE_IMPLEMENTATION
#include "uiengine/tests/golden.h"
