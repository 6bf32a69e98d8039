// The runtime configuration every host program of this game starts from: the program's version,
// the console event flags, and the input routines that do nothing; the host fills the rest of the
// callback groups before zovi::start.
#pragma once

#include "libzovi/src/runtime/runtime_config.h"

namespace zovi::shell {

RuntimeConfig make_runtime_config();

}  // namespace zovi::shell
