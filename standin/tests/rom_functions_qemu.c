/* Emulator side of the ROM routines' test, run by the translator's harness (which writes the
   results to standard output): both routines of standin/mips/rom_functions.c over the shared
   inputs, score then mix per input. */
#include "rom_function_inputs.h"

typedef unsigned int u32;

int score_step(int x);
int mix_bits(int a, int b);

static const u32 inputs[ROM_FUNCTION_INPUT_COUNT][2] = {ROM_FUNCTION_INPUTS};

void run_all(u32* out) {
    for (int i = 0; i < ROM_FUNCTION_INPUT_COUNT; ++i) {
        out[2 * i] = (u32)score_step((int)inputs[i][0]);
        out[2 * i + 1] = (u32)mix_bits((int)inputs[i][0], (int)inputs[i][1]);
    }
}
