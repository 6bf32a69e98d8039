// JSON documents in files written through the safe file writer.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>

namespace zovi::mods {

// Parses the JSON object in the file, or in its ".bak" copy when the file is not one; a file that
// cannot be used is said on one line and kept aside.
bool read_json_document(const std::filesystem::path& path, nlohmann::json& out);
// Writes the document with an indent of 4 through P.temp, keeping the previous file as P.bak.
bool write_json_document(const std::filesystem::path& path, const nlohmann::json& document);

}  // namespace zovi::mods
