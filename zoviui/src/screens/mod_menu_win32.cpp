// The mods folder in the system's file browser: the shell's "open" verb on the folder itself.
#include <windows.h>
#include <shellapi.h>

#include "zoviui/src/screens/mod_menu.h"

namespace zoviui {

bool open_folder_in_file_browser(const std::filesystem::path& folder) {
    // The folder is the file opened, never a command line: no parameters, no working folder.
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace zoviui
