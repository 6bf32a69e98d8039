// UTF-8 and UTF-16 text converted into each other: the one converter of text at the Windows boundary.
#pragma once
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// What becomes of text that is not valid (a bad or cut UTF-8 sequence, an unpaired surrogate):
// a std::system_error (std::errc::illegal_byte_sequence), or U+FFFD in its place.
enum class BadText { Throw, Replace };

// The refusal of a conversion that throws: the call that failed (asking for the length, or
// converting into a buffer of that length) and the system's error code, 1113 (no Unicode
// translation) for text that is not valid. Here the length is asked for while the text is checked.
class TextConversionError : public std::system_error {
public:
    enum class Step { Length, Convert };
    TextConversionError(Step step, std::uint32_t code, const char* what)
        : std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), what), step(step), code(code) {}
    Step step;
    std::uint32_t code;
};

std::u16string utf8_to_utf16(std::string_view utf8, BadText bad = BadText::Throw);
std::string utf16_to_utf8(std::u16string_view utf16, BadText bad = BadText::Throw);

#if WCHAR_MAX == 0xFFFF
// Where a wide character is a UTF-16 unit (Windows), the same for the system's wide strings.
std::wstring utf8_to_wide(std::string_view utf8, BadText bad = BadText::Throw);
std::string wide_to_utf8(std::wstring_view wide, BadText bad = BadText::Throw);
#endif

}  // namespace platform
