/* The C mod of the headless run: replaces the game's score routine (its results change every
   frame), hooks the mix routine at entry and return, fires its "tick" event every frame (its own
   callback and the offline mod's listen), calls its native library through "." and uses the
   exported heap, configuration, version and dependency functions. */
#include "mod_results.h"

#define RESULTS ((volatile unsigned int*)MOD_RESULTS_ADDRESS)

extern void* zovi_alloc(unsigned int size);
extern void zovi_free(void* block);
extern unsigned int zovi_get_config_u32(const char* option);
extern void zovi_get_mod_version(unsigned int* major, unsigned int* minor, unsigned int* patch);
extern unsigned int zovi_is_dependency_met(const char* mod_id);
extern int zovihook_get_return_s32(void);
extern int cmod_native_mix(int a, int b);
extern void tick(int frame);

static void first_call(void) {
    unsigned int major = 0, minor = 0, patch = 0;
    void* first = zovi_alloc(100);
    void* second = zovi_alloc(40);
    RESULTS[RESULT_ALLOC_FIRST] = (unsigned int)first;
    RESULTS[RESULT_ALLOC_SECOND] = (unsigned int)second;
    zovi_free(first);
    RESULTS[RESULT_ALLOC_AGAIN] = (unsigned int)zovi_alloc(100);
    RESULTS[RESULT_CONFIG_U32] = zovi_get_config_u32("speed");
    zovi_get_mod_version(&major, &minor, &patch);
    RESULTS[RESULT_VERSION_MAJOR] = major;
    RESULTS[RESULT_VERSION_MINOR] = minor;
    RESULTS[RESULT_VERSION_PATCH] = patch;
    RESULTS[RESULT_DEP_ABSENT] = zovi_is_dependency_met("absentmod");
    RESULTS[RESULT_DEP_UNDECLARED] = zovi_is_dependency_met("stranger");
    RESULTS[RESULT_NATIVE_MIX] = (unsigned int)cmod_native_mix(40, 2);
}

/* Replaces the score routine at 0x00207000. */
int cmod_score(int x) {
    if (RESULTS[RESULT_MAGIC] != MOD_RESULTS_MAGIC) {
        first_call();
        RESULTS[RESULT_MAGIC] = MOD_RESULTS_MAGIC;
    }
    RESULTS[RESULT_SCORE_CALLS] += 1;
    RESULTS[RESULT_EVENT_LOG] = 0;
    tick(x);
    RESULTS[RESULT_EVENT_LOG_LAST] = RESULTS[RESULT_EVENT_LOG];
    return x * 100 + 1;
}

void cmod_on_mix_entry(void) { RESULTS[RESULT_HOOK_ENTRIES] += 1; }

void cmod_on_mix_return(void) {
    RESULTS[RESULT_HOOK_RETURNS] += 1;
    RESULTS[RESULT_HOOK_RESULT] = (unsigned int)zovihook_get_return_s32();
}

void cmod_on_tick(int frame) {
    (void)frame;
    RESULTS[RESULT_EVENT_LOG] = (RESULTS[RESULT_EVENT_LOG] << 4) | 1;
}
