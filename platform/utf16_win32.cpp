// Through the system's own conversion calls, asked for the length first and then into a buffer of
// exactly that length.
#include "platform/utf16.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <system_error>

namespace platform {

namespace {

// The failed call's step with the system's error code of that call.
[[noreturn]] void bad_text(TextConversionError::Step step, const char* what) {
    // Must run straight after the failed call, because another system call may overwrite the
    // thread's last error.
    throw TextConversionError(step, static_cast<std::uint32_t>(GetLastError()), what);
}

// The system calls take lengths as int, where -1 means null-terminated text, so a larger size must
// not reach the cast.
int checked_length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text longer than 2^31 - 1 units");
    return static_cast<int>(size);
}

}  // namespace

std::wstring utf8_to_wide(std::string_view utf8, BadText bad) {
    // The system call rejects a length of zero, so empty text would otherwise be reported as a
    // failed conversion.
    if (utf8.empty()) return {};
    const int size = checked_length(utf8.size());
    // Without this flag the system substitutes U+FFFD for bad sequences and carries on, which is
    // what BadText::Replace asks for.
    const DWORD flags = bad == BadText::Throw ? MB_ERR_INVALID_CHARS : 0;
    // A buffer size of 0 asks for the number of units needed. The text's length is passed
    // explicitly, so no terminator is counted.
    const int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
    if (n <= 0) bad_text(TextConversionError::Step::Length, "UTF-8 to UTF-16");
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    // Text and flags must match the first call's, or the count may differ from n.
    if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, wide.data(), n) != n) {
        bad_text(TextConversionError::Step::Convert, "UTF-8 to UTF-16");
    }
    return wide;
}

std::string wide_to_utf8(std::wstring_view wide, BadText bad) {
    if (wide.empty()) return {};
    const int size = checked_length(wide.size());
    const DWORD flags = bad == BadText::Throw ? WC_ERR_INVALID_CHARS : 0;
    // For CP_UTF8 the last two arguments, the default character and its used flag, must be null or
    // the call fails.
    const int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) bad_text(TextConversionError::Step::Length, "UTF-16 to UTF-8");
    std::string utf8(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, utf8.data(), n, nullptr, nullptr) != n) {
        bad_text(TextConversionError::Step::Convert, "UTF-16 to UTF-8");
    }
    return utf8;
}

std::u16string utf8_to_utf16(std::string_view utf8, BadText bad) {
    const std::wstring wide = utf8_to_wide(utf8, bad);
    // Copies unit by unit, which loses nothing because wchar_t has 16 bits on Windows.
    return std::u16string(wide.begin(), wide.end());
}

std::string utf16_to_utf8(std::u16string_view utf16, BadText bad) {
    return wide_to_utf8(std::wstring(utf16.begin(), utf16.end()), bad);
}

}  // namespace platform
