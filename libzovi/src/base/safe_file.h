// Safe file writing. A file P is rewritten by writing P.temp, keeping the current P as P.bak, and
// then replacing P by P.temp with an atomic rename, so P exists at every moment and always holds a
// complete version. Readers fall back to P.bak, read only regular files, and keep aside (under a
// new name beside P) what the next writes would otherwise replace unread. Writers of one file in
// several processes or threads are safe: each writes a file of its own, renamed to P.temp only
// when it is complete.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <string>
#include <string_view>
#include <system_error>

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
// P when it is a regular file that can be opened, else P.bak (anything but a regular file is
// never opened: a pipe would hold the open).
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);
// P.bak, when it is a regular file.
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);
// Writes the whole content as the new P through the steps above. False when it could not; what
// was written aside then goes, and P and P.bak are as they were.
bool write_file_with_backup(const std::filesystem::path& path, std::string_view content,
                            std::ios_base::openmode mode = std::ios_base::out);

// How well a file's content serves its reader.
enum class ContentFit {
    refused,  // unusable (empty, damaged, of another kind)
    partial,  // usable, but less than a whole file (a save shorter than the save memory)
    whole,
};
struct ContentVerdict {
    ContentFit fit = ContentFit::refused;
    std::string problem;  // why it is not whole, as in "empty"
};

// How a reader reads one kind of file the program keeps.
struct KeptFileReader {
    std::string_view tag;          // starts each line said, as "[config]"
    std::size_t limit = 0;         // the most bytes read; `more` tells the check of bytes past it
    std::function<ContentVerdict(const std::string& content, bool more)> check;
    std::string_view without_content;  // what the reader does with neither file, as "defaults are used"
};

struct KeptFileRead {
    enum class Source { none, file, backup };
    Source source = Source::none;
    std::string content;
};

// Reads a file the program keeps: P when its content is whole, else P.bak when that is whole, else
// the first partial one of the two, else nothing. Only regular files are read: a folder, pipe or
// device in their place is never opened. Anything but P read whole, a first start (neither file
// there) or a missing P with a whole backup is said on one line. The files not taken that may hold
// the player's data (content refused or partial, or a file that could not be read) are first kept
// aside beside P, so that no later write replaces them; only a P read and found damaged while its
// backup is whole stays, to become the backup at the next write.
KeptFileRead read_file_with_backup(const std::filesystem::path& path, const KeptFileReader& reader);

// Moves the file to the first free name P.kept-1, P.kept-2, ... beside it, never replacing a file.
// The new path, or empty (with the error) when it could not be moved.
std::filesystem::path keep_file_aside(const std::filesystem::path& path, std::error_code& error);

// P.temp.<random>-<count>: a name beside P that no other writer, in this process or another, draws.
std::filesystem::path unique_temp_path(const std::filesystem::path& path);
// Appends UTF-8 text to the path's last component. Throws std::system_error for text that is not
// valid UTF-8 or longer than 2^31 - 1 bytes.
std::filesystem::path append_to_path(const std::filesystem::path& path, std::string_view utf8_text);

}  // namespace zovi
