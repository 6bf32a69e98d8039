// The cross-compiled kernel mod, loaded and translated the way the mod loader does it, and the
// emulator programs built from the same sources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "translator/context.h"
#include "translator/live_generator.h"

namespace zovi_test {

class KernelMod {
public:
    // Reads the mod files and translates every function; error() tells why when it fails.
    KernelMod();
    ~KernelMod();
    bool ok() const { return output_.good; }
    const std::string& error() const { return error_; }

    // Calls the mod function named `name` with a0-a3 and returns v0.
    std::uint32_t call(const std::string& name, std::uint32_t a0 = 0, std::uint32_t a1 = 0);
    std::uint32_t read_word(std::uint32_t address) const;
    std::size_t instruction_count() const;
    const Zovigen::Context& context() const { return context_; }

    // Translates every function again into a new generator (for the throughput benchmark).
    bool translate_again() const;

private:
    std::string error_;
    Zovigen::Context context_;
    std::vector<std::uint8_t> memory_;
    std::vector<std::uint32_t> section_addresses_;
    Zovigen::LiveGeneratorOutput output_;
};

// Path of a fixture file, or none when the fixtures were not built (no cross compiler).
std::optional<std::string> fixture_path(const std::string& name);
// Runs an emulator program and returns its standard output; none when the emulator is missing.
std::optional<std::vector<std::uint8_t>> run_emulator(const std::string& program);

}  // namespace zovi_test
