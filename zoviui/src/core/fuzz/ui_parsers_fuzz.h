// One fuzzing step over what the UI reads from files: the first line of the input as a colour
// value, the text before the first NUL byte as a style sheet (its colours through the program's
// colour parser) and the text after it as markup, laid out and drawn in a small document.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoviui {

void fuzz_ui_parsers(const std::uint8_t* data, std::size_t size);

}  // namespace zoviui
