#include "renderer/core/utf8_to_utf16.h"

#include <limits>
#include <system_error>

#include "platform/utf16.h"

namespace win32 {

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.size() > size_t(std::numeric_limits<int32_t>::max())) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }

    try {
        return platform::utf8_to_utf16(text, platform::BadText::Throw);
    }
    catch (const std::system_error &) {
        throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", ErrorNoUnicodeTranslation);
    }
}

} // namespace win32
