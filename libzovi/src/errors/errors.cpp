/*
 * Reports errors as text on standard error and passes messages on to one process-wide callback
 * slot. The two fatal functions bypass that callback and go straight to platform::quick_exit,
 * flushing both streams first.
 */
#include "libzovi/src/errors/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/quick_exit.h"

namespace zovi {
namespace {

// Written on the main thread before any service thread exists; only read afterwards.
ShowErrorMessageCallback& stored_callback() {
    static ShowErrorMessageCallback callback = nullptr;
    return callback;
}

}  // namespace

void set_error_message_callback(ShowErrorMessageCallback callback) { stored_callback() = callback; }

void show_error_message(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (stored_callback() != nullptr) stored_callback()(text);
}

void show_startup_error(const std::string& text) {
    show_error_message("An error has been encountered on startup: " + text);
}

void fatal_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    // Flushed by hand because the exit below skips normal teardown, which would otherwise write
    // out buffered output.
    std::fflush(stderr);
    std::fflush(stdout);
    platform::quick_exit(status);
}

void fatal_error(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // Output is cut to 511 characters plus the terminator, so an overlong message also loses the
    // caller's newline.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    platform::quick_exit(1);
}

}  // namespace zovi
