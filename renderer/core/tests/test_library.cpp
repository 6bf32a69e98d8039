// A library for the loader tests: loading it must succeed and its symbol must be found.
extern "C" int zaphTestLibraryValue() {
    return 42;
}
