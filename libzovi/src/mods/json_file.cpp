/*
 * Hands the reading and writing of JSON files to the shared backup-keeping helpers, fixing the
 * message texts, the refusal of huge numbers and the binary output mode.
 */
#include "libzovi/src/mods/json_file.h"

#include "libzovi/src/base/kept_json.h"

namespace zovi::mods {

bool read_json_document(const std::filesystem::path& path, nlohmann::json& out) {
    return read_json_object_with_backup(path, "[mods]", "every mod starts as its manifest says", HugeNumbers::refuse,
                                        out);
}

bool write_json_document(const std::filesystem::path& path, const nlohmann::json& document) {
    return write_json_file_with_backup(path, document, std::ios::binary);
}

}  // namespace zovi::mods
