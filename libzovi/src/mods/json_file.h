// JSON documents in files written through the safe file writer.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>

namespace zovi::mods {

// Parses the file, or its ".bak" copy when the file does not open or parse.
bool read_json_document(const std::filesystem::path& path, nlohmann::json& out);
// Writes the document with an indent of 4 through P.temp, keeping the previous file as P.bak.
bool write_json_document(const std::filesystem::path& path, const nlohmann::json& document);

}  // namespace zovi::mods
