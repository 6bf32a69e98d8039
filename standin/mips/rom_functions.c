/* Two of the game's routines as the ROM image carries them, linked at their guest addresses; the
   stand-in's host versions (standin/rom_functions.cpp) compute the same. Mods replace the first
   and hook the second. */

/* The score of a step. */
__attribute__((section(".text.score"), noinline)) int score_step(int x) { return x * 7 + 3; }

/* Mixes two values; the result is never negative. */
__attribute__((section(".text.mix"), noinline)) int mix_bits(int a, int b) {
    int r = (a ^ 0x55) + (b << 2);
    if (r < 0) return -r;
    return r;
}
