/* The arguments (a0, a1) the ROM routines' test runs them with, shared by the test and its
   emulator-side program. */
#ifndef STANDIN_ROM_FUNCTION_INPUTS_H
#define STANDIN_ROM_FUNCTION_INPUTS_H

#define ROM_FUNCTION_INPUT_COUNT 10
#define ROM_FUNCTION_INPUTS                                                                              \
    {0, 0}, {1, 2}, {24, 0x1FFFFFB8}, {0x55, 0}, {0x7FFFFFFF, 1}, {0x80000000u, 0x80000000u},           \
        {0xFFFFFFFFu, 0x3FFFFFFF}, {0x12345678, 0x9ABCDEF0u}, {0x01010101, 0x20000000}, {0xC0000000u, 0xFFFFFFFFu}

#endif
