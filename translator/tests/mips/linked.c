/* A mod that calls an import, raises its own event, calls a game function in its own region and
   one in another 256 MiB region, and counts in a game variable, for the conversion tool's test. */
extern int imported_fn(int);
extern void ready_event(void);
extern void game_fn(void);
extern void far_game_fn(void);
extern volatile int game_var;

static int counter;

int use(int x) {
    ready_event();
    game_fn();
    far_game_fn();
    game_var += x;
    counter += x;
    return imported_fn(x) + counter;
}

void on_tick(void) { counter = 0; }
