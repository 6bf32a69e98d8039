/* A mod that calls an import, raises its own event and calls a game function, for the
   conversion tool's test. */
extern int imported_fn(int);
extern void ready_event(void);
extern void game_fn(void);

static int counter;

int use(int x) {
    ready_event();
    game_fn();
    counter += x;
    return imported_fn(x) + counter;
}

void on_tick(void) { counter = 0; }
