/* The game-using mod's computation built natively, for the headless host to compare with what the
   mod computed in the game. */
#ifndef HEADLESS_TEST_GMOD_NATIVE_H
#define HEADLESS_TEST_GMOD_NATIVE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The mod's value for `frame`, and the game variable as the step left it. */
unsigned int gmod_native_step(int frame, unsigned int* word);

#ifdef __cplusplus
}
#endif

#endif
