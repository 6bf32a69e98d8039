#include "libzovi/src/mods/json_file.h"

#include <fstream>
#include <iterator>

#include "libzovi/src/base/safe_file.h"

namespace zovi::mods {

namespace {

bool parse_stream(std::ifstream& stream, nlohmann::json& out) {
    if (!stream.good()) return false;
    nlohmann::json doc = nlohmann::json::parse(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>(),
                                               nullptr, false);
    if (doc.is_discarded()) return false;
    out = std::move(doc);
    return true;
}

}  // namespace

bool read_json_document(const std::filesystem::path& path, nlohmann::json& out) {
    std::ifstream stream(path, std::ios::binary);
    if (parse_stream(stream, out)) return true;
    std::ifstream backup = open_input_backup_file(path, std::ios::binary);
    return parse_stream(backup, out);
}

bool write_json_document(const std::filesystem::path& path, const nlohmann::json& document) {
    std::string text;
    try {
        text = document.dump(4);
    } catch (const nlohmann::json::exception&) {
        return false;  // strings that are not UTF-8 cannot be written as JSON
    }
    {
        std::ofstream stream = open_output_file_with_backup(path, std::ios::binary);
        if (!stream.good()) return false;
        stream << text;
        stream.close();
        if (!stream.good()) return false;
    }
    return finalize_output_file_with_backup(path);
}

}  // namespace zovi::mods
