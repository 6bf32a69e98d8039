/* What the game-using mod computes each frame, written once for both builds: the mod (MIPS, where
   the game's routines and variable are the game's own, at their addresses in game_symbols.ld) and
   the host's native build of the same C (gmod_native.c), whose results the headless host compares.
   The includer declares or defines game_add, game_xor and game_word first. */
#ifndef HEADLESS_TEST_GMOD_LOGIC_H
#define HEADLESS_TEST_GMOD_LOGIC_H

static unsigned int twice(unsigned int x) { return x * 2u; }
static unsigned int plus_nine(unsigned int x) { return x + 9u; }
static unsigned int flip(unsigned int x) { return ~x; }
static unsigned int through_game(unsigned int x) { return (unsigned int)game_xor((int)x); }

/* A table of pointers kept in the mod's data: each entry needs a data relocation. */
static unsigned int (*gmod_ops[4])(unsigned int) = {twice, plus_nine, flip, through_game};

static unsigned int gmod_step(int frame) {
    /* The game's variable through a pointer taken with &, written and read back. */
    volatile unsigned int* word = &game_word;
    /* A game routine whose address is taken (and kept where the compiler cannot fold it). */
    int (*volatile by_address)(int) = game_xor;
    unsigned int v;
    *word = (unsigned int)frame * 3u;
    v = (unsigned int)game_add(frame, (int)*word); /* a call by the game routine's address */
    v = (unsigned int)by_address((int)v);
    v = gmod_ops[(unsigned int)frame & 3u](v);
    /* Dense enough for a jump table. */
    switch ((unsigned int)frame % 10u) {
    case 0: v += 0x11u; break;
    case 1: v ^= 0x2222u; break;
    case 2: v *= 5u; break;
    case 3: v -= 7u; break;
    case 4: v <<= 3; break;
    case 5: v |= 0x400u; break;
    case 6: v = v * v; break;
    case 7: v >>= 1; break;
    case 8: v += *word; break;
    default: v = (v << 16) | (v >> 16); break;
    }
    return v;
}

#endif
