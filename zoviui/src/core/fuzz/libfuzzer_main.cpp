// libFuzzer entry over the UI's colour, style-sheet and markup parsers.
#include <cstddef>
#include <cstdint>

#include "zoviui/src/core/fuzz/ui_parsers_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zoviui::fuzz_ui_parsers(data, size);
    return 0;
}
