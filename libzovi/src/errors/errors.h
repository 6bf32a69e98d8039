// The program's error paths: error messages printed and handed to the host's callback, and the
// fatal exit that every component may take without linking the console-OS layer.
#pragma once

#include <string>

#include "platform/printf_format.h"

namespace zovi {

using ShowErrorMessageCallback = void (*)(const std::string& text);

// The host's error-message callback; null prints only. Set on the main thread before any other
// thread exists.
void set_error_message_callback(ShowErrorMessageCallback callback);

// Prints the text and a newline on standard error, then hands it to the host's callback. Returns.
void show_error_message(const std::string& text);
void show_startup_error(const std::string& text);
// Prints the exit line on standard error and ends the process at once with the status (no static
// destructors run).
[[noreturn]] void fatal_exit(const char* file, int line, const char* function, int status);
// Prints one line (printf format; the caller supplies the newline) on standard error and ends the
// process with status 1. For faults that leave the console-OS state unusable.
[[noreturn]] void fatal_error(const char* format, ...) ZOVI_PRINTF_FORMAT(1, 2);

}  // namespace zovi
