// Changes what a test's State is connected to, one port at a time.
#pragma once

#include <utility>

#include "renderer/dl/state.h"

namespace ZaphTest {

template <typename Edit> void editPorts(Zaph::State &state, Edit &&edit) {
    Zaph::StatePorts ports = state.ports();
    edit(ports);
    state.connect(std::move(ports));
}

}  // namespace ZaphTest
