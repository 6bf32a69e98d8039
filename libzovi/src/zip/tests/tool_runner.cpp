/*
 * Gives the zip tests a scratch folder and whole-file reads and writes, in binary mode so that
 * archive bytes pass through without newline translation.
 */
#include "libzovi/src/zip/tests/tool_runner.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/temp_dir.h"

namespace zovi::zip::testing {

TempDir::TempDir() {
    path_ = platform::create_temp_dir("zovi-test-");
    if (path_.empty()) throw std::runtime_error("cannot create a scratch folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty vector, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zovi::zip::testing
