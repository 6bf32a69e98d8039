/* The game-using mod's computation built for the host, over native versions of the two game
   routines (what the stand-in's translated routines compute) and a variable of its own. */
#include "gmod_native.h"

static int game_add(int a, int b) { return (int)((unsigned int)a + (unsigned int)b); }
static int game_xor(int a) { return a ^ 0x5A; }
static volatile unsigned int game_word;

#include "gmod_logic.h"

unsigned int gmod_native_step(int frame, unsigned int* word) {
    const unsigned int v = gmod_step(frame);
    *word = game_word;
    return v;
}
