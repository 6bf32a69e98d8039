// The format checks of printf-style functions, as the C library the program links reads formats
// (MinGW's own printf on Windows, which knows the C99 length modifiers).
#pragma once

#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define ZOVI_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#else
#define ZOVI_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#endif
