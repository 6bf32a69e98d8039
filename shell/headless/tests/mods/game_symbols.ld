/* The game's routines and variable that the game-using mod refers to, at their addresses in the
   game: two routines of code sections other than the main one, and a word of the game's memory
   (GAME_USE_WORD_ADDRESS of mod_results.h). */
game_add = 0x002C22D8;  /* v0 = a0 + a1 */
game_xor = 0x0043C000;  /* v0 = a0 ^ 0x5A */
game_word = 0x8011C458;
