// A bounded, seeded mutation run over the package and manifest readers, so that every sanitizer
// run of the unit tests also fuzzes them a little.
#include <gtest/gtest.h>

#include <random>

#include "libzovi/src/mods/fuzz/mod_package_fuzz.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

using namespace zovi::zip::testing;
using Bytes = std::vector<std::uint8_t>;

// Extends the shared fixture manifest with dependencies, native libraries and one option of each
// of several types, including conditions that refer to other options. Mutated bytes can then land
// in sections that a minimal manifest would not have.
std::string rich_manifest() {
    nlohmann::json doc = zovi::mods::testing::manifest_json("fuzzed");
    doc["dependencies"] = {"a:1.2.3", "b"};
    doc["optional_dependencies"] = {"c:0.0.1-x"};
    doc["native_libraries"] = {{"lib", {"f"}}};
    doc["config_schema"] = {
        {"options",
         {{{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"options", {"A", "B"}}, {"default", "b"}},
          {{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"min", 0}, {"max", 9}, {"precision", 1}},
          {{"id", "s"}, {"name", "S"}, {"type", "String"}, {"default", "x"}},
          {{"id", "f"},
           {"name", "F"},
           {"type", "Bool"},
           {"disabled_from", {{"id", "e"}, {"matches", {"A"}}}},
           {"hidden_from", {{"id", "f"}, {"matches", true}}}}}}};
    return doc.dump();
}

std::vector<Bytes> seeds() {
    const std::string manifest = rich_manifest();
    Bytes payload(3000);
    // The values repeat every 13 bytes (0, 7, 1, 8, ...), so the payload is the same in every run
    // and compresses well.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 % 13);
    // The archives differ in compression method, zip64 use, folder entries and archive comment, so
    // the mutations start from several layouts. The last seed is the bare manifest text with no
    // archive around it.
    return {
        build_zip({{.name = "mod.json", .data = bytes_of(manifest), .method = 8},
                   {.name = "thumb.png", .data = payload, .method = 0}}),
        build_zip({{.name = "mod.json", .data = bytes_of(manifest), .method = 93, .zip64 = true},
                   {.name = "dir/", .data = {}}},
                  "comment"),
        build_zip({{.name = "mod.json", .data = bytes_of(manifest), .method = 0},
                   {.name = "big", .data = payload, .method = 93}}),
        bytes_of(manifest),
    };
}

// Mutations that reach deep: bit flips, boundary values over 1-, 2- and 4-byte fields,
// insertions, deletions, truncation and copies of one part over another.
void mutate(Bytes& data, std::mt19937& rng) {
    static constexpr std::uint32_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 46, 22};
    const int operations = 1 + static_cast<int>(rng() % 4);
    for (int op = 0; op < operations; ++op) {
        // A truncation to zero or the removal of the last byte can leave nothing behind. Growing
        // the data by a byte here keeps the modulo below from dividing by zero.
        if (data.empty()) {
            data.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        const std::size_t at = rng() % data.size();
        switch (rng() % 7) {
            case 0: data[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: data[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: {
                const std::uint32_t v = kInteresting[rng() % std::size(kInteresting)];
                const std::size_t width = std::size_t{1} << (rng() % 3);
                // Writes the value low byte first, as zip fields are stored, and stops at the end
                // of the data. With v = 0x10000, a width of 4 writes 00 00 01 00, while a width of
                // 2 writes only 00 00.
                for (std::size_t k = 0; k < width && at + k < data.size(); ++k) data[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
                break;
            }
            case 3: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
            case 4: data.erase(data.begin() + static_cast<std::ptrdiff_t>(at)); break;
            // The position is below the size, so this shortens the data, down to nothing when it
            // is 0.
            case 5: data.resize(at); break;
            case 6: {
                const std::size_t from = rng() % data.size();
                // Limited by whichever position is nearer the end, so neither range runs past it:
                // with 100 bytes, at = 90 and from = 20, at most 10 bytes are copied.
                const std::size_t length = std::min<std::size_t>(rng() % 64, data.size() - std::max(at, from));
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), length, data.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
        }
    }
}

TEST(ModPackageFuzz, SeededMutationsRunCleanly) {
    // The fixed seed makes a failure repeatable. One generator serves all seeds in turn, so adding
    // or reordering seeds changes the mutations of those that follow.
    std::mt19937 rng(20261216);
    for (const Bytes& seed : seeds()) {
        zovi::mods::fuzz_mod_package(seed.data(), seed.size());
        for (int i = 0; i < 4000; ++i) {
            // Each round starts from a fresh copy, so damage does not pile up over the 4000
            // rounds. Nothing is asserted about the results: the test passes if no call crashes or
            // trips a sanitizer.
            Bytes input = seed;
            mutate(input, rng);
            zovi::mods::fuzz_mod_package(input.data(), input.size());
        }
    }
}

}  // namespace
