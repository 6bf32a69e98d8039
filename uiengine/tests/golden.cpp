// The image decoder for the golden-image comparisons.
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"
