// The texture pack database ("zaph.json"): replacement entries by texture hash with their
// operations and shifts, defaults and wildcard filters, reading and writing it as JSON, and
// finding each entry's image file in a pack.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Zaph {

class FileSystem;

enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };
enum class ReplacementAutoPath : uint32_t { Zaph = 0, Rice = 1 };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Zaph;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    uint32_t hashVersion = 5;
};

struct ReplacementTexture {
    std::string path;
    struct {
        std::string zaph;
        std::string rice;
    } hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

// One entry of a pack's map from texture hash to its resolved file.
struct ReplacementResolvedPath {
    uint32_t fileSystemIndex = 0;
    uint64_t hash = 0;
    std::string relativePath;
    ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift resolvedShift = ReplacementShift::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

using ReplacementResolvedMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;

class ReplacementDatabase {
public:
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    std::unordered_map<uint64_t, uint32_t> hashIndex;

    static constexpr const char *knownExtensions[] = {".dds", ".png"};

    // Deepest nesting of arrays and objects a database's text may have.
    static constexpr int MaxNestingDepth = 64;
    // The largest database text that is read, the most elements its top-level arrays and
    // objects may hold together, and the most operation and shift filters together.
    static constexpr uint64_t MaxTextBytes = 64ull << 20;
    static constexpr uint64_t MaxEntries = 1u << 18;
    static constexpr size_t MaxFilters = 256;

    // Fills the database from a document; raises the JSON library's type errors.
    void readJson(const nlohmann::json &document);
    // Parses the text of a database and reads it; raises the library's errors and refuses a text
    // that nests deeper than MaxNestingDepth or exceeds the other limits above.
    void readText(std::string_view text);
    void writeJson(nlohmann::json &document) const;
    uint32_t addReplacement(const ReplacementTexture &texture);
    ReplacementTexture getReplacement(uint64_t hash) const;
    void buildHashMap();
    ReplacementOperation resolveOperation(const std::string &relativePath, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string &relativePath, ReplacementShift shift) const;
    void resolveOperations(ReplacementResolvedMap &resolved) const;
    void resolveShifts(ReplacementResolvedMap &resolved) const;
    // Finds the image file of every entry in one pack; raises the file system's errors.
    void resolvePaths(FileSystem &fileSystem, uint32_t fileSystemIndex, ReplacementResolvedMap &resolved,
                      std::unordered_set<std::string> &preloadPaths) const;

    static std::string hashToString(uint64_t hash);
    // Hexadecimal: leading white space and an optional 0x skipped, digits up to the first other
    // character; 0 without digits.
    static uint64_t stringToHash(const std::string &text);
    static std::string removeKnownExtension(const std::string &path);
    // '*' and '?' match any byte ('/' included), with backtracking to the last '*'.
    static bool matchWildcard(const std::string &pattern, const std::string &path);
};

const char *toString(ReplacementOperation operation);
const char *toString(ReplacementShift shift);
const char *toString(ReplacementAutoPath autoPath);

} // namespace Zaph
