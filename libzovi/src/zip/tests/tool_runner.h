// Runs the real archive tools for tests: a program with an argument list, no shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zovi::zip::testing {

// Whether this machine has the archive tools (zip, unzip, python3, xxhsum); tests that need them
// skip without.
bool tools_available();

// Runs argv[0] (looked up in PATH) in the given folder, with stdin from stdin_text; true when it
// exits with status 0.
bool run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::string& stdin_text = {});

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
std::vector<unsigned char> read_file(const std::filesystem::path& path);

}  // namespace zovi::zip::testing
