/* The offline mod of the headless run as MIPS code: its symbol file comes from this, its code from
   the native library offmod_offline.cpp, which does the same. */
#include "mod_results.h"

#define RESULTS ((volatile unsigned int*)MOD_RESULTS_ADDRESS)

/* Listens to the C mod's "tick" event. */
void offmod_on_tick(int frame) {
    RESULTS[RESULT_EVENT_LOG] = (RESULTS[RESULT_EVENT_LOG] << 4) | 2;
    RESULTS[RESULT_OFFLINE_CALLS] += 1;
    RESULTS[RESULT_OFFLINE_FRAME] = (unsigned int)frame;
}
