/* Where the test mods leave their results for the headless host (words of a record in the
   game's memory, clear of the game's own records), shared by the MIPS mods and the host. */
#ifndef HEADLESS_TEST_MOD_RESULTS_H
#define HEADLESS_TEST_MOD_RESULTS_H

#define MOD_RESULTS_ADDRESS 0x8011C400u
#define MOD_RESULTS_MAGIC 0x434D4F44u /* "CMOD": the C mod ran */

enum ModResultWord {
    RESULT_MAGIC,
    RESULT_SCORE_CALLS,    /* calls of the C mod's replacement */
    RESULT_HOOK_ENTRIES,   /* entry hook calls */
    RESULT_HOOK_RETURNS,   /* return hook calls */
    RESULT_HOOK_RESULT,    /* what the return hook read as the function's result */
    RESULT_CONFIG_U32,     /* the Number option 3.9 as an integer */
    RESULT_VERSION_MAJOR,
    RESULT_VERSION_MINOR,
    RESULT_VERSION_PATCH,
    RESULT_DEP_ABSENT,     /* an optional dependency that is not installed */
    RESULT_DEP_UNDECLARED, /* a mod the C mod does not declare */
    RESULT_ALLOC_FIRST,    /* the first heap block */
    RESULT_ALLOC_SECOND,   /* the next one */
    RESULT_ALLOC_AGAIN,    /* the first block's size again, after it was freed */
    RESULT_NATIVE_MIX,     /* the C mod's own native library called through "." */
    RESULT_EVENT_LOG,      /* each callback of the tick event shifts in its mod's digit */
    RESULT_EVENT_LOG_LAST, /* the log of the last tick */
    RESULT_OFFLINE_CALLS,  /* calls of the offline mod's callback */
    RESULT_OFFLINE_FRAME,  /* the frame the offline mod's callback last saw in a0 */
    RESULT_GAME_USE_CALLS, /* calls of the game-using mod's callback */
    RESULT_GAME_USE_FRAME, /* the frame it last saw */
    RESULT_GAME_USE_VALUE, /* what it computed with the game's routines for that frame */
    RESULT_GAME_USE_WORD,  /* the game variable it writes (game_word of game_symbols.ld) */
    RESULT_WORDS
};

/* Where game_symbols.ld places the game variable: the last word of the record. */
#define GAME_USE_WORD_ADDRESS 0x8011C458u

#endif
