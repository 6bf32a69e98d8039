// Test support, Windows half of platform/testing/child_process.h. Windows cannot fork: the child
// is the test program started again on the running test alone, which runs the test up to the same
// call of run_in_child and there runs `body` with its output going to the parent's pipes. The
// earlier calls of the test return in the child what they returned in the parent (a file the
// parent writes holds those results), so the child reaches its call as the parent did and starts
// no children of its own: a test with n calls starts n children, not 2^n - 1. Tests that use it
// must reach their calls the same way each time they are given the same results.
#pragma once

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

namespace detail {

inline std::string drain(HANDLE pipe) {
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    CloseHandle(pipe);
    return s;
}

inline std::string env_value(const char* name) {
    char value[512];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

inline std::string current_test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) std::abort();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Which call of run_in_child this is within the running test (1 for the first).
inline int call_number(const std::string& test) {
    static std::string counted_test;
    static int calls = 0;
    if (test != counted_test) {
        counted_test = test;
        calls = 0;
    }
    return ++calls;
}

// The results of a test's calls so far, as the parent saw them, in the file handed to a child:
// per result one line "exit_code signal out_size err_size" and then both texts' bytes.
inline bool write_results(const std::wstring& path, const std::vector<ChildResult>& results) {
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return false;
    bool ok = true;
    for (const ChildResult& r : results) {
        ok = ok &&
             std::fprintf(file, "%d %d %llu %llu\n", r.exit_code, r.signal, static_cast<unsigned long long>(r.out.size()),
                          static_cast<unsigned long long>(r.err.size())) > 0 &&
             std::fwrite(r.out.data(), 1, r.out.size(), file) == r.out.size() &&
             std::fwrite(r.err.data(), 1, r.err.size(), file) == r.err.size();
    }
    return std::fclose(file) == 0 && ok;
}

inline std::vector<ChildResult> read_results(const std::string& path) {
    std::vector<ChildResult> results;
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return results;
    ChildResult r;
    unsigned long long out_size = 0, err_size = 0;
    while (std::fscanf(file, "%d %d %llu %llu", &r.exit_code, &r.signal, &out_size, &err_size) == 4 &&
           std::fgetc(file) == '\n') {
        r.out.resize(out_size);
        r.err.resize(err_size);
        if (std::fread(r.out.data(), 1, out_size, file) != out_size ||
            std::fread(r.err.data(), 1, err_size, file) != err_size)
            break;
        results.push_back(r);
    }
    std::fclose(file);
    return results;
}

// What this process is to run when it is itself a child: read once, before the process starts
// children of its own (which changes the variables).
struct ChildRole {
    std::string test;
    std::string call;
    std::string out;
    std::string err;
    std::vector<ChildResult> earlier;  // what the test's calls before this one returned
};
inline const ChildRole& child_role() {
    static const ChildRole role{env_value("ZOVI_CHILD_TEST"), env_value("ZOVI_CHILD_CALL"), env_value("ZOVI_CHILD_OUT"),
                                env_value("ZOVI_CHILD_ERR"), read_results(env_value("ZOVI_CHILD_RESULTS"))};
    return role;
}

// What the running test's calls have returned so far (emptied when another test makes a call).
inline std::vector<ChildResult>& results_of(const std::string& test) {
    static std::string recorded_test;
    static std::vector<ChildResult> results;
    if (test != recorded_test) {
        recorded_test = test;
        results.clear();
    }
    return results;
}

}  // namespace detail

inline ChildResult run_in_child(const std::function<void()>& body) {
    const detail::ChildRole& role = detail::child_role();
    const std::string test = detail::current_test_name();
    const int call = detail::call_number(test);
    std::vector<ChildResult>& earlier = detail::results_of(test);

    // In the child, before its call: each earlier call returns what it returned in the parent.
    if (role.test == test && call < std::atoi(role.call.c_str()) &&
        static_cast<std::size_t>(call) <= role.earlier.size()) {
        earlier.push_back(role.earlier[static_cast<std::size_t>(call) - 1]);
        return earlier.back();
    }
    // In the child, at its call: the output goes to the parent's pipes from here on.
    if (role.test == test && role.call == std::to_string(call)) {
        std::fflush(stdout);
        std::fflush(stderr);
        const auto out = reinterpret_cast<HANDLE>(std::strtoull(role.out.c_str(), nullptr, 10));
        const auto err = reinterpret_cast<HANDLE>(std::strtoull(role.err.c_str(), nullptr, 10));
        _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(out), _O_BINARY | _O_WRONLY), 1);
        _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(err), _O_BINARY | _O_WRONLY), 2);
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) std::abort();
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    // What the test framework prints before the call goes nowhere.
    HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);

    // The earlier calls' results, for the child to replay.
    wchar_t temp_folder[MAX_PATH], results_path[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp_folder) == 0 || GetTempFileNameW(temp_folder, L"zch", 0, results_path) == 0 ||
        !detail::write_results(results_path, earlier))
        std::abort();
    char results_path_text[MAX_PATH * 3];
    if (WideCharToMultiByte(CP_ACP, 0, results_path, -1, results_path_text, sizeof results_path_text, nullptr,
                            nullptr) == 0)
        std::abort();

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                           std::wstring(test.begin(), test.end()) + L" --gtest_also_run_disabled_tests";
    SetEnvironmentVariableA("ZOVI_CHILD_TEST", test.c_str());
    SetEnvironmentVariableA("ZOVI_CHILD_CALL", std::to_string(call).c_str());
    SetEnvironmentVariableA("ZOVI_CHILD_OUT", std::to_string(reinterpret_cast<std::uintptr_t>(out_write)).c_str());
    SetEnvironmentVariableA("ZOVI_CHILD_ERR", std::to_string(reinterpret_cast<std::uintptr_t>(err_write)).c_str());
    SetEnvironmentVariableA("ZOVI_CHILD_RESULTS", results_path_text);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    std::fflush(stderr);
    // Under load Wine now and then refuses a process start (about once in a hundred runs of a
    // program that starts many): it is tried again before the call fails.
    BOOL started = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(100 * attempt);
        started = CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        if (!started) start_error = GetLastError();
    }
    for (const char* name : {"ZOVI_CHILD_TEST", "ZOVI_CHILD_CALL", "ZOVI_CHILD_OUT", "ZOVI_CHILD_ERR", "ZOVI_CHILD_RESULTS"})
        SetEnvironmentVariableA(name, nullptr);
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(null);
    ChildResult r;
    if (!started) {
        DeleteFileW(results_path);
        CloseHandle(out_read);
        CloseHandle(err_read);
        ADD_FAILURE() << "the child process for " << test << " could not be started (error " << start_error << ")";
        r.exit_code = -1;
        r.err = "the child process could not be started";
        earlier.push_back(r);
        return r;
    }
    std::thread err_reader([&] { r.err = detail::drain(err_read); });
    r.out = detail::drain(out_read);
    err_reader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileW(results_path);
    r.exit_code = static_cast<int>(code);
    earlier.push_back(r);
    return r;
}

}  // namespace platform::testing
