/* The game-using mod of the headless run: listens to the C mod's "tick" event and each frame
   calls game routines by their addresses, uses a game variable through a pointer, a table of
   pointers and a switch (gmod_logic.h), and leaves what it computed for the host to compare with
   the same C built natively. */
#include "mod_results.h"

#define RESULTS ((volatile unsigned int*)MOD_RESULTS_ADDRESS)

/* The game's own, placed by game_symbols.ld. */
extern int game_add(int a, int b);
extern int game_xor(int a);
extern volatile unsigned int game_word;

#include "gmod_logic.h"

void gmod_on_tick(int frame) {
    RESULTS[RESULT_EVENT_LOG] = (RESULTS[RESULT_EVENT_LOG] << 4) | 3;
    RESULTS[RESULT_GAME_USE_CALLS] += 1;
    RESULTS[RESULT_GAME_USE_FRAME] = (unsigned int)frame;
    RESULTS[RESULT_GAME_USE_VALUE] = gmod_step(frame);
}
