// The renderer's UTF-8 to UTF-16 conversion: the platform's converter, whose refusals it reports
// with its own exception type.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace win32 {

class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const std::string &message, uint32_t errorCode, uint32_t reserved = 0)
        : std::runtime_error(message), errorCode(errorCode), reserved(reserved) {}

    uint32_t errorCode;
    uint32_t reserved;
};

// The system error code of a conversion that met an invalid UTF-8 sequence.
constexpr uint32_t ErrorNoUnicodeTranslation = 1113;

// The exception's text for a refusal of the system's converter: the invalid-sequence text for
// ErrorNoUnicodeTranslation, else the text of the call that failed (asking for the length, or
// converting).
const char *utf8ConversionMessage(bool lengthQuery, uint32_t errorCode);

// Converts UTF-8 text to UTF-16 (platform::utf8_to_utf16). Invalid UTF-8 (bad or truncated
// sequences, overlong forms, surrogate code points, values above U+10FFFF) is never replaced or
// skipped: it throws Utf8ConversionException with the system's error code. Text longer than 2^31 - 1 bytes throws
// std::overflow_error before any byte is read.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace win32
