#include "renderer/core/utf8_to_utf16.h"

#include <limits>

namespace win32 {

namespace {

// Decodes one code point at `i`; returns false on an invalid or truncated sequence.
bool decode(std::string_view text, size_t &i, char32_t &codePoint) {
    const auto byte = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        i += 1;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return false;
    }

    if (text.size() - i < length) {
        return false;
    }

    for (size_t k = 1; k < length; k++) {
        const uint8_t continuation = byte(i + k);
        if ((continuation & 0xC0) != 0x80) {
            return false;
        }

        codePoint = (codePoint << 6) | (continuation & 0x3F);
    }

    if ((codePoint < minimum) || (codePoint > 0x10FFFF) || ((codePoint >= 0xD800) && (codePoint <= 0xDFFF))) {
        return false;
    }

    i += length;
    return true;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }

    if (text.size() > size_t(std::numeric_limits<int32_t>::max())) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }

    std::u16string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t codePoint;
        if (!decode(text, i, codePoint)) {
            throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", ErrorNoUnicodeTranslation);
        }

        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            result.push_back(char16_t(0xD800 + (codePoint >> 10)));
            result.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            result.push_back(char16_t(codePoint));
        }
    }

    return result;
}

} // namespace win32
