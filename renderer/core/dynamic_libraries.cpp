/*
 * Opens the platform libraries the renderer needs and keeps them in one process-wide map, keyed by
 * the UTF-8 file name from the list. Loading resolves the executable's folder, then tries each
 * list entry in order, and symbol lookups later search the same map under the same mutex. A lookup
 * therefore finds a library only after a load call has stored it.
 */
#include "renderer/core/dynamic_libraries.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "renderer/core/utf8_to_utf16.h"

namespace Zaph {

namespace {

#if !defined(ZAPH_SHADER_COMPILER_REQUIRED)
#define ZAPH_SHADER_COMPILER_REQUIRED true
#endif

#if defined(_WIN32)
constexpr DynamicLibraryEntry DynamicLibraries[] = {
    { "dxil.dll", ZAPH_SHADER_COMPILER_REQUIRED },
    { "dxcompiler.dll", ZAPH_SHADER_COMPILER_REQUIRED },
};
#else
// The shader compiler library does not exist on this platform; the compiler layer reports its
// absence instead.
constexpr std::span<const DynamicLibraryEntry> DynamicLibraries;
#endif

struct LoadedLibraries {
    std::mutex mutex;
    std::map<std::string, platform::DynamicLibrary> libraries;
};

LoadedLibraries &loadedLibraries() {
    // Never destroyed: the libraries stay loaded until the process ends.
    static LoadedLibraries *loaded = new LoadedLibraries();
    return *loaded;
}

} // namespace

std::span<const DynamicLibraryEntry> dynamicLibraryList() {
    return DynamicLibraries;
}

bool loadDynamicLibraries(const std::filesystem::path &folder, std::span<const DynamicLibraryEntry> entries) {
    LoadedLibraries &loaded = loadedLibraries();
    std::scoped_lock lock(loaded.mutex);
    for (const DynamicLibraryEntry &entry : entries) {
        // Names are checked as UTF-8 before they become part of a path.
        win32::Utf8ToUtf16(entry.fileName);
        const std::filesystem::path path = folder / platform::path_from_utf8(entry.fileName);
        auto it = loaded.libraries.find(entry.fileName);
        // The key is the file name without its folder, so a second call naming another folder
        // keeps the library that is already open.
        if ((it != loaded.libraries.end()) && it->second.is_open()) {
            continue;
        }

        platform::DynamicLibrary library;
        if (!library.open(path)) {
            // A failed optional entry is skipped without a message, and a later lookup by its name
            // then gives null.
            if (entry.required) {
                fprintf(stderr, "LoadLibraryW with path %s failed: %s\n", platform::path_to_utf8(path).c_str(), library.error().c_str());
                return false;
            }

            continue;
        }

        loaded.libraries[entry.fileName] = std::move(library);
    }

    return true;
}

std::string executableFolderFailureLine(uint32_t errorCode) {
    // The fixed text, at most eight hex digits, the newline and the terminator come to 54
    // characters, so the line fits. Error 5 ends in 0x5.
    char line[64];
    std::snprintf(line, sizeof(line), "GetModuleFileNameW failed with error code 0x%lX\n", static_cast<unsigned long>(errorCode));
    return line;
}

bool loadDynamicLibraries() {
    uint32_t error = 0;
    const std::filesystem::path folder = platform::executable_dir(error);
    if (folder.empty()) {
        fputs(executableFolderFailureLine(error).c_str(), stderr);
        return false;
    }

    return loadDynamicLibraries(folder, DynamicLibraries);
}

void *findLoadedLibrarySymbol(const std::string &fileName, const char *symbolName) {
    LoadedLibraries &loaded = loadedLibraries();
    std::scoped_lock lock(loaded.mutex);
    auto it = loaded.libraries.find(fileName);
    // Tested before any use of the iterator; indexing the map instead would insert an empty
    // library under the unknown name.
    if (it == loaded.libraries.end()) {
        return nullptr;
    }

    return it->second.symbol(symbolName);
}

} // namespace Zaph
