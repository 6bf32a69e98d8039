// Here no system call converts to UTF-16: the same rules as the Windows conversion, in code.
#include "platform/utf16.h"

#include <climits>
#include <cstdint>
#include <system_error>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The system's error for text with no Unicode translation, as the Windows conversion reports it.
constexpr std::uint32_t kNoUnicodeTranslation = 1113;

[[noreturn]] void bad_text(const char* what) {
    throw TextConversionError(TextConversionError::Step::Length, kNoUnicodeTranslation, what);
}

// One code point from `i` on; false (with `i` past the bad bytes) on a bad, cut or overlong
// sequence, a surrogate or a value above U+10FFFF.
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& code_point) {
    // Plain char may be signed: without the cast a byte such as 0xE2 could turn negative and spoil
    // the range tests and shifts.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length;
    // The smallest value that needs a sequence of this length. C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    char32_t minimum;
    if (lead < 0x80) {
        code_point = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code_point = lead & 0x07;
    } else {
        // A stray continuation byte or one from 0xF8 up starts no sequence, so it alone is
        // skipped.
        ++i;
        return false;
    }
    std::size_t k = 1;
    // Stops at the first byte that does not continue the sequence and leaves it for the next call:
    // E2 82 41 is one failure of two bytes, then the letter A. Since k starts at 1, a failed call
    // still moves the caller forward.
    for (; k < length && i + k < text.size() && (byte(i + k) & 0xC0) == 0x80; ++k) {
        // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte(i + k) & 0x3F);
    }
    i += k;
    return k == length && code_point >= minimum && code_point <= 0x10FFFF &&
           (code_point < 0xD800 || code_point > 0xDFFF);
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8, BadText bad) {
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text longer than 2^31 - 1 units");
    std::u16string out;
    // Enough for the whole result: a sequence of one to three bytes gives one unit, four bytes
    // give two, and a bad sequence of at least one byte gives one.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c;
        if (!decode_utf8(utf8, i, c)) {
            if (bad == BadText::Throw) bad_text("UTF-8 to UTF-16");
            c = kReplacement;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) and lower ten bits (0x200) make
            // the pair D83D DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16, BadText bad) {
    if (utf16.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text longer than 2^31 - 1 units");
    std::string out;
    // Only a starting size: a single unit can need three bytes, and the string then grows.
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i below keeps
            // the low half from being read again as an unpaired surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (bad == BadText::Throw) bad_text("UTF-16 to UTF-8");
            // Only this unit is replaced. A high surrogate followed by the letter A gives U+FFFD
            // and then A.
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC splits into 0x2, 0x02 and 0x2C, written as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace platform
