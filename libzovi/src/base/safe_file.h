// Safe file writing. A file P is rewritten by writing P.temp, keeping the current P as P.bak, and
// then replacing P by P.temp with an atomic rename, so P exists at every moment and always holds a
// complete version. Readers fall back to P.bak. Writers of one file in several processes or
// threads are safe: each writes a file of its own, renamed to P.temp only when it is complete.
#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <string_view>

namespace zovi {

// The file that becomes P.temp, truncated, opened for writing (std::ios::out is added to the
// caller's mode); finalise from the same thread.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);
// Makes the closed P.temp the new P and keeps the old P as P.bak. False when P.bak could not be
// written (P unchanged, P.temp kept) or P.temp could not replace P.
bool finalize_output_file_with_backup(const std::filesystem::path& path);
// Gives up this thread's write of P that will not be finalised: the file written aside goes.
void abandon_output_file_with_backup(const std::filesystem::path& path);
// P when it can be opened, else P.bak.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);
// P.bak.
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);
// Appends UTF-8 text to the path's last component. Throws std::system_error for text that is not
// valid UTF-8 or longer than 2^31 - 1 bytes.
std::filesystem::path append_to_path(const std::filesystem::path& path, std::string_view utf8_text);

}  // namespace zovi
