// A library that a mod's native library needs, beside it in the mods folder.
extern "C" __attribute__((visibility("default"))) int zovi_test_dependency_value() { return 21; }
