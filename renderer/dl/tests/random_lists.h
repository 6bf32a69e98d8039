#pragma once

#include <cstddef>
#include <cstdint>

namespace ZaphTest {

// Runs one arbitrary list through a fresh interpreter with the given microcode family installed
// (0 none, 1 raw RDP commands, 2.. families).
void runArbitraryList(const uint8_t *data, size_t size, uint32_t family);

} // namespace ZaphTest
