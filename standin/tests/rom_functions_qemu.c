/* Emulator side of the ROM routines' test: runs both routines of standin/mips/rom_functions.c
   over the shared inputs and writes the results (score, then mix, per input) to standard output. */
#include "rom_function_inputs.h"

typedef unsigned int u32;

int score_step(int x);
int mix_bits(int a, int b);

static long sys_write(int fd, const void* buffer, unsigned size) {
    register long v0 __asm__("v0") = 4004;
    register long a0 __asm__("a0") = fd;
    register long a1 __asm__("a1") = (long)buffer;
    register long a2 __asm__("a2") = size;
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0), "r"(a1), "r"(a2)
                     : "a3", "v1", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "hi", "lo", "memory");
    return v0;
}

static const u32 inputs[ROM_FUNCTION_INPUT_COUNT][2] = {ROM_FUNCTION_INPUTS};
static u32 results[2 * ROM_FUNCTION_INPUT_COUNT];

int harness_main(void) {
    for (int i = 0; i < ROM_FUNCTION_INPUT_COUNT; ++i) {
        results[2 * i] = (u32)score_step((int)inputs[i][0]);
        results[2 * i + 1] = (u32)mix_bits((int)inputs[i][0], (int)inputs[i][1]);
    }
    sys_write(1, results, sizeof results);
    return 0;
}
