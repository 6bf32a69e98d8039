// Loading of the platform libraries that the renderer needs beside the executable.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Zaph {

struct DynamicLibraryEntry {
    const char *fileName; // UTF-8
    bool required;
};

// The libraries the renderer loads at start-up, in load order: the shader compiler and its
// validator where the platform has them; none on this platform.
std::span<const DynamicLibraryEntry> dynamicLibraryList();

// The line printed when the executable's file name cannot be had, with the system's error code.
std::string executableFolderFailureLine(uint32_t errorCode);

// Loads the list from the executable's folder. A required library that fails stops the loading
// with one line on standard error and false; libraries loaded before stay loaded. Loaded
// libraries stay for the rest of the process.
bool loadDynamicLibraries();
bool loadDynamicLibraries(const std::filesystem::path &folder, std::span<const DynamicLibraryEntry> entries);

// A symbol of a library that loadDynamicLibraries loaded, found by its list file name; null when
// that library is not loaded or lacks the symbol.
void *findLoadedLibrarySymbol(const std::string &fileName, const char *symbolName);

} // namespace Zaph
