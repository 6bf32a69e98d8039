// Test support: setting and removing environment variables of the test process.
#pragma once

#include <cstdlib>

namespace platform::testing {

#if defined(_WIN32)
inline void set_env(const char* name, const char* value) { _putenv_s(name, value); }
inline void unset_env(const char* name) { _putenv_s(name, ""); }
#else
inline void set_env(const char* name, const char* value) { ::setenv(name, value, 1); }
inline void unset_env(const char* name) { ::unsetenv(name); }
#endif

}  // namespace platform::testing
