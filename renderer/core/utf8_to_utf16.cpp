/*
 * Converts UTF-8 to UTF-16 through the platform's converter and rethrows its TextConversionError
 * as Utf8ConversionException, with a message picked from the error code and the step that failed.
 */
#include "renderer/core/utf8_to_utf16.h"

#include <limits>

#include "platform/utf16.h"

namespace win32 {

const char *utf8ConversionMessage(bool lengthQuery, uint32_t errorCode) {
    // Tested first, so invalid input gets the same message whether the length query or the
    // conversion met it.
    if (errorCode == ErrorNoUnicodeTranslation) {
        return "Invalid UTF-8 sequence found in input string.";
    }

    return lengthQuery
               ? "Cannot get result string length when converting from UTF-8 to UTF-16 (MultiByteToWideChar failed)."
               : "Cannot convert from UTF-8 to UTF-16 (MultiByteToWideChar failed).";
}

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.size() > size_t(std::numeric_limits<int32_t>::max())) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }

    try {
        return platform::utf8_to_utf16(text, platform::BadText::Throw);
    }
    catch (const platform::TextConversionError &error) {
        throw Utf8ConversionException(
            utf8ConversionMessage(error.step == platform::TextConversionError::Step::Length, error.code), error.code);
    }
}

} // namespace win32
