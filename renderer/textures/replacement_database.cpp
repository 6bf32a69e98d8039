// Reading, writing and resolving texture pack databases.
#include "renderer/textures/replacement_database.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string_view>

#include "renderer/textures/file_system.h"

namespace Zaph {

using nlohmann::json;

namespace {

// Reads a texture pack database, answers lookups by hash and matches its entries to files.
// readText limits the input and builds a JSON document, which readJson turns into the
// configuration, the texture list, the filters and finally the hash index. resolvePaths then walks
// a file system, finds a file for each texture that has one and settles its operation and shift
// through the filters. Positions in hashIndex refer to the texture list, so code that reorders or
// replaces that list must call buildHashMap afterwards.
const char *const operationNames[] = {"preload", "stream", "stall", "auto"};
// The names stand in the order of the enumerators' values, since reading casts the index and
// writing uses the value as the index. "half" is value 1. Reordering one side alone would change
// what databases mean.
const char *const shiftNames[] = {"none", "half", "auto"};
const char *const autoPathNames[] = {"zaph", "rice"};

// An enumeration string of `names`; anything else (another string or another type) is value 0.
template <typename T, size_t N> T enumFrom(const json &value, const char *const (&names)[N]) {
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        for (size_t i = 0; i < N; i++) {
            if (text == names[i]) return static_cast<T>(i);
        }
    }
    return static_cast<T>(0);
}

// Gives the loops a lasting object to refer to when a list is absent, so both sides of their
// conditional are references and nothing is copied.
const json &emptyArray() {
    static const json empty = json::array();
    return empty;
}

// The member `key` of `object`, or null when it is absent; raises the library's error when
// `object` is not an object. Nothing is copied.
const json *member(const json &object, const char *key) {
    if (!object.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(), &object);
    }
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

// Null means the key is absent; a present value that is not an array, JSON null included, throws.
const json *arrayMember(const json &object, const char *key) {
    const json *value = member(object, key);
    if (value != nullptr && !value->is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + value->type_name(), value);
    }
    return value;
}

const std::string &stringOf(const json &value) {
    if (!value.is_string()) {
        throw json::type_error::create(302, std::string("type must be string, but is ") + value.type_name(), &value);
    }
    return value.get_ref<const std::string &>();
}

// An absent key reads as an empty string, but a present value of another type throws.
std::string stringMember(const json &object, const char *key) {
    const json *value = member(object, key);
    return value != nullptr ? stringOf(*value) : std::string();
}

// A number (a fraction cut off) or a boolean; a number outside 0 to 2^32 - 1 is refused rather
// than wrapped (4294967296 would read as 0).
uint32_t numberMember(const json &object, const char *key, uint32_t missing) {
    const json *value = member(object, key);
    if (value == nullptr) return missing;
    // Stays true for a boolean, and for the types that get below rejects with the library's own
    // error.
    bool inRange = true;
    if (value->is_number_unsigned()) {
        inRange = value->get<uint64_t>() <= UINT32_MAX;
    } else if (value->is_number_integer()) {
        inRange = value->get<int64_t>() >= 0 && value->get<int64_t>() <= int64_t(UINT32_MAX);
    } else if (value->is_number_float()) {
        const double number = value->get<double>();
        // The limits apply to the number before its fraction is cut off: -0.5 becomes 0 and
        // 4294967295.5 becomes 4294967295, so both pass.
        inRange = number > -1.0 && number < 4294967296.0;
    }
    if (!inRange) {
        throw std::out_of_range(std::string("\"") + key + "\" is " + value->dump() + ", outside 0 to 4294967295");
    }
    return value->get<uint32_t>();
}

// The key's enumeration value, or `missing` when the key is absent. Raises the library's error
// when `object` is not an object.
template <typename T, size_t N>
T readEnum(const json &object, const char *key, T missing, const char *const (&names)[N]) {
    // Absent and unknown differ: a missing operation gives the caller's default, while an
    // unrecognised string gives value 0, which is "preload" for operations.
    const json *value = member(object, key);
    return value == nullptr ? missing : enumFrom<T>(*value, names);
}

template <typename T, size_t N> const char *enumName(T value, const char *const (&names)[N]) {
    const auto index = static_cast<size_t>(value);
    // A value outside the array gets the first name, mirroring how enumFrom reads unknown text.
    return index < N ? names[index] : names[0];
}

void slashes(std::string &path) { std::replace(path.begin(), path.end(), '\\', '/'); }

// A relative path whose parts are all names: not empty, not "." and not "..".
bool plainPath(const std::string &path) {
    size_t start = 0;
    // The comparison includes the end so that a trailing slash is seen as an empty last part:
    // "ui/" is refused, as are "" and "/ui".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const size_t length = end - start;
        if (length == 0 || (length == 1 && path[start] == '.') ||
            (length == 2 && path[start] == '.' && path[start + 1] == '.')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether text, with A-Z taken as a-z, equals the lower-case `expected`.
bool equalsLower(std::string_view text, std::string_view expected) {
    if (text.size() != expected.size()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != expected[i]) return false;
    }
    return true;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 names survive.
std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

} // namespace

const char *toString(ReplacementOperation operation) { return enumName(operation, operationNames); }
const char *toString(ReplacementShift shift) { return enumName(shift, shiftNames); }
const char *toString(ReplacementAutoPath autoPath) { return enumName(autoPath, autoPathNames); }

// Replaces the whole content of the database. An exception part way leaves the parts already read
// in place, so the caller should discard the object or read again.
void ReplacementDatabase::readJson(const json &document) {
    configuration = ReplacementConfiguration();
    if (const json *c = member(document, "configuration")) {
        configuration.configurationVersion = numberMember(*c, "configurationVersion", 1u);
        configuration.autoPath = readEnum(*c, "autoPath", ReplacementAutoPath::Zaph, autoPathNames);
        configuration.defaultOperation = readEnum(*c, "defaultOperation", ReplacementOperation::Stream, operationNames);
        // The default depends on the version read just above: without this key, version 2 gives no
        // shift and version 3 gives half.
        configuration.defaultShift =
            readEnum(*c, "defaultShift",
                     configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None,
                     shiftNames);
        configuration.hashVersion = numberMember(*c, "hashVersion", 1u);
    }

    textures.clear();
    const json *list = arrayMember(document, "textures");
    if (list != nullptr) textures.reserve(list->size());
    for (const json &t : list != nullptr ? *list : emptyArray()) {
        ReplacementTexture texture;
        texture.path = stringMember(t, "path");
        if (const json *hashes = member(t, "hashes")) {
            // "zaph" is preferred whenever the key is present, even if its text is empty; "zaphv1"
            // is consulted when it is absent.
            texture.hashes.zaph = stringMember(*hashes, hashes->contains("zaph") ? "zaph" : "zaphv1");
            texture.hashes.rice = stringMember(*hashes, "rice");
        }
        texture.operation = readEnum(t, "operation", ReplacementOperation::Auto, operationNames);
        texture.shift = readEnum(t, "shift", ReplacementShift::Auto, shiftNames);
        textures.push_back(std::move(texture));
    }

    operationFilters.clear();
    list = arrayMember(document, "operationFilters");
    for (const json &f : list != nullptr ? *list : emptyArray()) {
        ReplacementOperationFilter filter;
        filter.wildcard = stringMember(f, "wildcard");
        // Filters are stored with forward slashes because resolvePaths matches them against paths
        // in that form.
        slashes(filter.wildcard);
        filter.operation = readEnum(f, "operation", ReplacementOperation::Stream, operationNames);
        operationFilters.push_back(std::move(filter));
    }
    shiftFilters.clear();
    list = arrayMember(document, "shiftFilters");
    for (const json &f : list != nullptr ? *list : emptyArray()) {
        ReplacementShiftFilter filter;
        filter.wildcard = stringMember(f, "wildcard");
        slashes(filter.wildcard);
        filter.shift = readEnum(f, "shift", ReplacementShift::Half, shiftNames);
        shiftFilters.push_back(std::move(filter));
    }
    extraFiles.clear();
    list = arrayMember(document, "extraFiles");
    for (const json &name : list != nullptr ? *list : emptyArray()) extraFiles.push_back(stringOf(name));

    // Runs after the texture list is complete, since the index stores positions in it.
    buildHashMap();
    // Set last, because the version in the file had to choose the default shift first. From here
    // the choice is held as an explicit value.
    configuration.configurationVersion = 3;
}

namespace {

// Builds the document of a database text from the parser's events, refusing nesting and element
// counts beyond the limits as soon as the text passes them: the document is never deeper than the
// limit, so nothing that walks it later can run out of stack, and never larger than allowed.
class LimitedDocument {
public:
    json root;

    bool null() { return add(json(nullptr)); }
    bool boolean(bool value) { return add(json(value)); }
    bool number_integer(json::number_integer_t value) { return add(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t &) { return add(json(value)); }
    bool string(json::string_t &value) { return add(json(std::move(value))); }
    bool binary(json::binary_t &value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t &name) {
        // Creates the member as null and remembers its slot for the value event that follows. A
        // repeated key reaches the same slot, so its later value replaces the earlier one.
        member = &(*open_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    template <typename Error> bool parse_error(std::size_t, const std::string &, const Error &error) {
        // Throwing the concrete error makes malformed text leave readText as an exception, which
        // is why the result of sax_parse need not be checked.
        throw error;
    }

private:
    // The chain of open containers, outermost first. The pointers hold because a parent gains no
    // further element while its child is open.
    std::vector<json *> open_;
    // The slot named by the latest key event. A nested object may overwrite it, but its parent
    // receives a new key before its next value.
    json *member = nullptr;
    uint64_t entries = 0;

    // Places a value in the innermost open array or object (or as the document) and counts the
    // elements of the document and of its arrays and objects.
    json *place(json &&value) {
        // Counts values placed with at most two containers open. In {"textures":[{"path":"a"}]}
        // the root, the array and the texture object count as three, while the path string, at
        // depth three, does not count.
        if (open_.size() <= 2 && ++entries > ReplacementDatabase::MaxEntries) {
            throw std::runtime_error("the database has more than " + std::to_string(ReplacementDatabase::MaxEntries) +
                                     " entries");
        }
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(value));
            return &open_.back()->back();
        }
        *member = std::move(value);
        return member;
    }
    bool add(json &&value) {
        place(std::move(value));
        return true;
    }
    bool open(json &&container) {
        // Tested before the container is placed, so the document never holds a level beyond the
        // limit.
        if (open_.size() >= size_t(ReplacementDatabase::MaxNestingDepth)) {
            throw std::runtime_error("the database nests deeper than " +
                                     std::to_string(ReplacementDatabase::MaxNestingDepth) + " levels");
        }
        // place runs before the push and so still sees the parent as the innermost container.
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
};

} // namespace

void ReplacementDatabase::readText(std::string_view text) {
    // Checked before parsing, so oversized text costs no parsing work.
    if (text.size() > MaxTextBytes) {
        throw std::runtime_error("the database is larger than " + std::to_string(MaxTextBytes >> 20) + " MiB");
    }
    LimitedDocument document;
    json::sax_parse(text.begin(), text.end(), &document);
    readJson(document.root);
    // Limits the work of resolving, which may try the filters one by one for each texture. The
    // database is already filled when this throws.
    if (operationFilters.size() + shiftFilters.size() > MaxFilters) {
        throw std::runtime_error("the database has more than " + std::to_string(MaxFilters) + " filters");
    }
}

void ReplacementDatabase::writeJson(json &document) const {
    document = json::object();
    document["configuration"] = {{"autoPath", toString(configuration.autoPath)},
                                 {"configurationVersion", 3u},
                                 {"defaultOperation", toString(configuration.defaultOperation)},
                                 {"defaultShift", toString(configuration.defaultShift)},
                                 {"hashVersion", configuration.hashVersion}};
    // Starting from an explicit array makes an empty list come out as [] rather than null, which
    // arrayMember would refuse on reading. The filter lists below rely on the same.
    json list = json::array();
    for (const ReplacementTexture &t : textures) {
        json entry = {{"path", t.path}, {"hashes", {{"rice", t.hashes.rice}, {"zaph", t.hashes.zaph}}}};
        // Auto is what readJson assumes for a missing key, so leaving it out loses nothing.
        if (t.operation != ReplacementOperation::Auto) entry["operation"] = toString(t.operation);
        if (t.shift != ReplacementShift::Auto) entry["shift"] = toString(t.shift);
        list.push_back(std::move(entry));
    }
    document["textures"] = std::move(list);
    json operations = json::array();
    for (const ReplacementOperationFilter &f : operationFilters) {
        // A braced list of pairs that each begin with a string becomes a JSON object here, not an
        // array of arrays.
        operations.push_back({{"operation", toString(f.operation)}, {"wildcard", f.wildcard}});
    }
    document["operationFilters"] = std::move(operations);
    json shifts = json::array();
    for (const ReplacementShiftFilter &f : shiftFilters) {
        shifts.push_back({{"shift", toString(f.shift)}, {"wildcard", f.wildcard}});
    }
    document["shiftFilters"] = std::move(shifts);
    document["extraFiles"] = extraFiles;
}

// Returns the texture's position. A known hash is overwritten in place, so other positions stay
// valid. Entries are matched by parsed value, which makes "0x1A" and "1a" the same texture.
uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture &texture) {
    const uint64_t hash = stringToHash(texture.hashes.zaph);
    auto found = hashIndex.find(hash);
    if (found != hashIndex.end()) {
        textures[found->second] = texture;
        return found->second;
    }
    const uint32_t position = static_cast<uint32_t>(textures.size());
    textures.push_back(texture);
    hashIndex[hash] = position;
    return position;
}

// Returns a copy, or a default texture when the hash is unknown.
ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    auto found = hashIndex.find(hash);
    return found != hashIndex.end() ? textures[found->second] : ReplacementTexture();
}

// With duplicate hashes the later texture takes the index, whereas resolvePaths keeps the first
// one that finds a file. Textures without a zaph hash are not indexed.
void ReplacementDatabase::buildHashMap() {
    hashIndex.clear();
    for (uint32_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.zaph.empty()) {
            hashIndex[stringToHash(textures[i].hashes.zaph)] = i;
        }
    }
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string &relativePath,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    // The last matching filter wins: the search runs from the last and stops at the first match.
    for (auto f = operationFilters.rbegin(); f != operationFilters.rend(); ++f) {
        if (matchWildcard(f->wildcard, relativePath)) return f->operation;
    }
    return configuration.defaultOperation;
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string &relativePath, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    // Searched from the back, so a later filter overrides an earlier one, as for operations.
    for (auto f = shiftFilters.rbegin(); f != shiftFilters.rend(); ++f) {
        if (matchWildcard(f->wildcard, relativePath)) return f->shift;
    }
    return configuration.defaultShift;
}

// Works from the unresolved operation kept in the entry, so it can be repeated after the filters
// or the default change. Preload paths collected by resolvePaths are not updated.
void ReplacementDatabase::resolveOperations(ReplacementResolvedMap &resolved) const {
    for (auto &[hash, entry] : resolved) {
        entry.resolvedOperation = resolveOperation(entry.relativePath, entry.operation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedMap &resolved) const {
    for (auto &[hash, entry] : resolved) {
        entry.resolvedShift = resolveShift(entry.relativePath, entry.shift);
    }
}

// Walks the files once to build two lookup tables, then finds a file for each texture by its path
// or, when it has none, by the hash in the file's name. Results are added to what earlier packs
// resolved. A texture without a file is left out, so a later pack can still supply it.
void ReplacementDatabase::resolvePaths(FileSystem &fileSystem, uint32_t fileSystemIndex, ReplacementResolvedMap &resolved,
                                       std::unordered_set<std::string> &preloadPaths) const {
    // The listing of the pack's files and the automatic-path table, from one walk. Both hold views
    // of the walked paths, which `names` keeps.
    std::deque<std::string> names;
    std::unordered_set<std::string_view> listed;
    std::unordered_map<std::string_view, std::string_view> automatic;
    listed.reserve(textures.size());
    automatic.reserve(textures.size());
    resolved.reserve(resolved.size() + textures.size());
    auto it = fileSystem.begin();
    for (; it != fileSystem.end(); ++it) {
        const std::string &stored = names.emplace_back(*it);
        listed.insert(stored);
        std::string_view relative = stored;
        if (stored.find('\\') != std::string::npos) {
            // A second copy is changed because listed already holds a view of the first, and
            // altering a set's key would break its lookups.
            std::string &slashed = names.emplace_back(stored);
            slashes(slashed);
            relative = slashed;
        }
        const size_t slash = relative.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
        const size_t dot = name.rfind('.');
        // Skips names without an extension and those that are nothing but one, such as ".png".
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::string_view extension = name.substr(dot);
        if (std::none_of(std::begin(knownExtensions), std::end(knownExtensions),
                         [&](const char *known) { return equalsLower(extension, known); })) {
            continue;
        }
        std::string_view key;
        if (configuration.autoPath == ReplacementAutoPath::Rice) {
            const size_t hashMark = name.find('#');
            const size_t underscore = name.rfind('_');
            if (hashMark == std::string_view::npos || underscore == std::string_view::npos || hashMark >= underscore) {
                continue;
            }
            // The key lies between the first '#' and the last '_': "PACK#1A2B#0#2_all.png" gives
            // "1A2B#0#2", put in lower case below.
            key = name.substr(hashMark + 1, underscore - hashMark - 1);
        } else {
            // Cut at the first dot rather than the last, so "01ab.low.dds" gives "01ab".
            key = name.substr(0, name.find('.'));
        }
        if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            key = names.emplace_back(lower(std::string(key)));
        }
        // When two files give the same key, the one walked later wins.
        automatic.insert_or_assign(key, relative);
    }
    // Asked of the iterator after its walk has finished, which is why it is declared outside the
    // loop.
    const bool completeListing = it.listedEveryFile();

    std::string base, candidate;
    for (const ReplacementTexture &t : textures) {
        const uint64_t hash = stringToHash(t.hashes.zaph);
        // A hash resolved before (an earlier entry or pack) keeps its file.
        if (resolved.count(hash) != 0) continue;
        std::string found;
        if (!t.path.empty()) {
            base = t.path;
            slashes(base);
            // The extension in the database is a hint: it is removed and the known ones are tried
            // in their order, the first hit winning.
            base = removeKnownExtension(base);
            for (const char *extension : knownExtensions) {
                candidate.assign(base).append(extension);
                // A plain path the walk listed is found; one it did not list is missing when the
                // walk listed every file. Anything else asks the file system.
                if (plainPath(candidate)) {
                    if (listed.count(std::string_view(candidate)) != 0) {
                        found = candidate;
                        break;
                    }
                    if (completeListing) continue;
                }
                // Reached for paths such as "../a.png" or "a//b.png", and for plain ones when the
                // listing may be incomplete. An empty canonical path counts as not found.
                std::string canonical = fileSystem.makeCanonical(candidate);
                if (!canonical.empty() && fileSystem.exists(canonical)) {
                    found = std::move(canonical);
                    break;
                }
            }
        } else {
            // Without a path, the hash text itself is the key, in the same naming scheme that
            // filled the table.
            const std::string &key =
                configuration.autoPath == ReplacementAutoPath::Rice ? t.hashes.rice : t.hashes.zaph;
            auto hit = automatic.find(std::string_view(key));
            if (hit != automatic.end()) found = std::string(hit->second);
        }
        if (found.empty()) continue;
        // Must precede the filter matching below, since a canonical path may not use the filters'
        // slashes.
        slashes(found);
        ReplacementResolvedPath entry;
        entry.fileSystemIndex = fileSystemIndex;
        entry.hash = hash;
        entry.operation = t.operation;
        entry.resolvedOperation = resolveOperation(found, t.operation);
        entry.shift = t.shift;
        entry.resolvedShift = resolveShift(found, t.shift);
        // Copies the path, so it has to come before the move into the entry.
        if (entry.resolvedOperation == ReplacementOperation::Preload) preloadPaths.insert(found);
        entry.relativePath = std::move(found);
        resolved.emplace(hash, std::move(entry));
    }
}

// Pads to 16 lower-case digits, so 26 becomes "000000000000001a"; the 17th byte is the terminator.
std::string ReplacementDatabase::hashToString(uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Accepts leading spaces and an optional 0x, then reads hexadecimal digits up to the first other
// character. Text without digits gives 0, the same as a written zero.
uint64_t ReplacementDatabase::stringToHash(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint64_t value = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else break;
        // Appends one digit: "1A" goes from 1 to 1 * 16 + 10 = 26. Past 16 digits the highest ones
        // are shifted out and the last 16 remain.
        value = (value << 4) | digit;
    }
    return value;
}

std::string ReplacementDatabase::removeKnownExtension(const std::string &path) {
    if (path.size() >= 4) {
        // Compares exactly four characters, dot included, so a known extension of another length
        // would not be removed here.
        const std::string_view tail = std::string_view(path).substr(path.size() - 4);
        for (const char *extension : knownExtensions) {
            if (equalsLower(tail, extension)) return path.substr(0, path.size() - 4);
        }
    }
    return path;
}

bool ReplacementDatabase::matchWildcard(const std::string &pattern, const std::string &path) {
    size_t p = 0, s = 0;
    size_t star = std::string::npos, match = 0;
    while (s < path.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == path[s])) {
            p++;
            s++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and first lets it take nothing. A later star replaces this point,
            // as earlier ones need no second try.
            star = p;
            match = s;
            p++;
        } else if (star != std::string::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. For "*b" on "abb" the star takes "a", then "ab", and the final b matches.
            p = star + 1;
            match++;
            s = match;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    // The path is used up, so leftover pattern other than stars means no match.
    return p == pattern.size();
}

} // namespace Zaph
