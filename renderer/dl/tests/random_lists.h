#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace Zaph {
struct Workload;
}

namespace ZaphTest {

// Runs one arbitrary list through a fresh interpreter with the given microcode family installed
// (0 none, 1 raw RDP commands, 2.. families).
// 1 to 256 commands drawn mostly from the opcode ranges the families use, with random operands.
std::vector<uint32_t> randomCommandWords(std::mt19937 &rng);

// `flushed`, when given, receives every workload the list's flushes complete.
void runArbitraryList(const uint8_t *data, size_t size, uint32_t family,
                      const std::function<void(Zaph::Workload &)> &flushed = nullptr);

} // namespace ZaphTest
