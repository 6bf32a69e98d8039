/*
 * Runs a program to its end and collects what it writes to standard output through a pipe. The
 * arguments are widened to UTF-16 and joined into one quoted command line, because CreateProcessW
 * takes a single string. The new process gets an explicit list of handles; this process then
 * closes its own copy of the write end, drains the pipe and only afterwards asks for the exit
 * code. A failed start comes back as an errno value in startError.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <cerrno>

#include "platform/utf16.h"

namespace platform {

namespace {

std::wstring widen(const std::string& utf8) { return utf8_to_wide(utf8, BadText::Replace); }

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged: every
// argument reaches the program as one word, whatever quotes, spaces or backslashes it holds.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // A space separates words, so none is written before the first.
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        // Held back until the next character is known, because their number depends on whether a
        // quote follows.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Errors without a case of their own become EIO, so a failed start does not yield 0.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

}  // namespace

ChildResult run_child_for_output(const std::vector<std::string>& args, std::atomic<int>* runningPid) {
    ChildResult result;
    // Checked before any handle exists, so this return has nothing to close.
    if (args.empty() || args[0].empty()) {
        result.startError = EINVAL;
        return result;
    }
    std::wstring line;
    for (const std::string& a : args) append_quoted(line, widen(a));

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        result.startError = errno_of(GetLastError());
        return result;
    }
    // Both pipe ends were created inheritable; only the write end is meant for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // A child that reads its standard input finds the end of file at once.
    HANDLE nullInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
    // Standard error stays this process's own, as on the other platforms.
    HANDLE errorOutput = GetStdHandle(STD_ERROR_HANDLE);
    // The attribute list keeps a pointer to this array instead of a copy, so it must live until
    // the process has been created.
    HANDLE inherited[3];
    DWORD count = 0;
    inherited[count++] = writeEnd;
    if (nullInput != INVALID_HANDLE_VALUE) inherited[count++] = nullInput;
    DWORD flags = 0;
    // The handle list accepts inheritable handles only; one that is not would make CreateProcessW
    // fail.
    if (errorOutput != nullptr && errorOutput != INVALID_HANDLE_VALUE &&
        GetHandleInformation(errorOutput, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0) {
        inherited[count++] = errorOutput;
    }

    // Only the listed handles pass to the program, whatever else this process holds inheritable.
    SIZE_T attributeSize = 0;
    // This call is expected to fail: it only reports how many bytes the list needs. The second
    // call sets up the list in that storage.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<unsigned char> attributeStorage(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    bool ready = InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                 UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                           count * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT announces below.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullInput != INVALID_HANDLE_VALUE ? nullInput : nullptr;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = count == 3 ? errorOutput : nullptr;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    // No application name: the first word is looked up on the search path.
    const bool started = ready && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                                 EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                                                 nullptr, &startup.StartupInfo, &process);
    // Read before the cleanup, whose calls may replace the last error. When the attribute list
    // could not be made, this is the error of that step.
    const DWORD startFailure = started ? 0 : GetLastError();
    if (ready) DeleteProcThreadAttributeList(attributes);
    // Must happen before reading: while this process holds a write end, ReadFile would never see
    // the end of the pipe.
    CloseHandle(writeEnd);
    if (nullInput != INVALID_HANDLE_VALUE) CloseHandle(nullInput);
    if (!started) {
        CloseHandle(readEnd);
        result.startError = errno_of(startFailure);
        return result;
    }
    CloseHandle(process.hThread);
    // Stored only after a successful start; a failed one leaves the caller's value as it was.
    if (runningPid != nullptr) runningPid->store(static_cast<int>(process.dwProcessId));

    // The pipe is drained before the wait. Waiting first could hang for good, with the child
    // blocked on a full pipe.
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) result.output.append(buffer, n);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    result.exited = GetExitCodeProcess(process.hProcess, &exitCode) != 0;
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    result.exitCode = result.exited ? static_cast<int>(exitCode) : -1;
    CloseHandle(process.hProcess);
    if (runningPid != nullptr) runningPid->store(0);
    return result;
}

}  // namespace platform
