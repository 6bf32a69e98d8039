// JSON documents in the files the program keeps (settings, controls, mod lists), read and written
// through safe file writing.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <ios>
#include <string>
#include <string_view>

namespace zovi {

// What a number too large for a double does to the text it is in.
enum class HugeNumbers {
    refuse,  // the text is not read: a number there can only be damage
    bound,   // it reads as the largest double of its sign, so that it costs only the value it stands
             // for (a reader of values with ranges names and clamps it)
};

// Parses JSON text. False, with the parser's reason, for text that is not JSON.
bool parse_json_text(std::string_view text, HugeNumbers huge, nlohmann::json& out, std::string& problem);

// Reads the JSON object kept in the file, or in its backup, as read_file_with_backup does (the tag
// and what the caller then does go into its line). False when neither holds one: the caller keeps
// its defaults.
bool read_json_object_with_backup(const std::filesystem::path& path, std::string_view tag,
                                  std::string_view without_content, HugeNumbers huge, nlohmann::json& out);

// Writes the document with an indent of 4 as the new file, keeping the previous one as its backup.
bool write_json_file_with_backup(const std::filesystem::path& path, const nlohmann::json& document,
                                 std::ios_base::openmode mode = std::ios_base::out);

}  // namespace zovi
