/*
 * Writes a mod's symbol data as one little-endian byte stream. Names are first gathered into a
 * single string block, so that the header can state its size and the records can refer to names by
 * start and length. Then come the header, the string block and the tables, in the same order as
 * their counts. Records have no tags or separators, so a reader depends on that order and on the
 * counts.
 */
#include "translator/tests/tools/mod_file_writer.h"

#include <cstring>
#include <utility>

namespace zovi::modtools {

namespace {

// Low byte first whatever the host: 0x01020304 is stored as 04 03 02 01.
class Out {
public:
    void word(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

std::vector<std::uint8_t> write_mod_symbols(const ModSymbols& s) {
    std::string strings;
    // Returns start and length, with no terminator and no sharing of equal names: "abc" and then
    // "de" give (0, 3) and (3, 2).
    auto intern = [&](const std::string& name) {
        auto start = static_cast<std::uint32_t>(strings.size());
        strings += name;
        return std::pair{start, static_cast<std::uint32_t>(name.size())};
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dep_names, import_names, devent_names, export_names,
        event_names;
    // The name lists run parallel to the tables they come from, so the loops below can use one
    // index for both.
    for (const auto& d : s.dependencies) dep_names.push_back(intern(d));
    for (const auto& i : s.imports) import_names.push_back(intern(i.name));
    for (const auto& e : s.dependency_events) devent_names.push_back(intern(e.name));
    for (const auto& e : s.exports) export_names.push_back(intern(e.name));
    for (const auto& e : s.events) event_names.push_back(intern(e));
    while (strings.size() % 4) strings.push_back('\0');

    // The padding above keeps the words after the strings aligned to 4, as the header takes 52
    // bytes: 8 characters and 11 words.
    Out o;
    o.bytes.insert(o.bytes.end(), {'Z', 'O', 'V', 'I', 'S', 'Y', 'M', 'S'});
    o.word(1);
    for (std::size_t n : {s.sections.size(), s.dependencies.size(), s.imports.size(), s.dependency_events.size(),
                          s.replacements.size(), s.exports.size(), s.callbacks.size(), s.events.size(),
                          s.hooks.size(), strings.size()})
        o.word(static_cast<std::uint32_t>(n));
    o.bytes.insert(o.bytes.end(), strings.begin(), strings.end());
    // Functions and relocations directly follow their section's seven words, so a section with two
    // functions and one relocation takes 28 + 16 + 16 = 60 bytes.
    for (const auto& sec : s.sections) {
        for (std::uint32_t v : {sec.flags, sec.image_offset, sec.link_address, sec.size, sec.bss_size,
                                static_cast<std::uint32_t>(sec.functions.size()),
                                static_cast<std::uint32_t>(sec.relocs.size())})
            o.word(v);
        for (const auto& f : sec.functions) {
            o.word(f.offset);
            o.word(f.size);
        }
        for (const auto& r : sec.relocs) {
            o.word(r.offset);
            o.word(r.type);
            o.word(r.value);
            o.word(r.target);
        }
    }
    for (const auto& [start, size] : dep_names) {
        o.word(0);
        o.word(start);
        o.word(size);
    }
    for (std::size_t i = 0; i < s.imports.size(); ++i) {
        o.word(import_names[i].first);
        o.word(import_names[i].second);
        o.word(s.imports[i].index);
    }
    for (std::size_t i = 0; i < s.dependency_events.size(); ++i) {
        o.word(devent_names[i].first);
        o.word(devent_names[i].second);
        o.word(s.dependency_events[i].index);
    }
    for (const auto& r : s.replacements)
        for (std::uint32_t v : {r.function_index, r.section_rom, r.function_vram, r.flags}) o.word(v);
    // Here the function index comes before the name, the reverse of the import records.
    for (std::size_t i = 0; i < s.exports.size(); ++i) {
        o.word(s.exports[i].index);
        o.word(export_names[i].first);
        o.word(export_names[i].second);
    }
    for (const auto& c : s.callbacks) {
        o.word(c.dependency_event);
        o.word(c.function_index);
    }
    for (const auto& [start, size] : event_names) {
        o.word(start);
        o.word(size);
    }
    for (const auto& h : s.hooks)
        for (std::uint32_t v : {h.function_index, h.section_rom, h.function_vram, h.flags}) o.word(v);
    // bytes is a member of a local object, which a plain return would copy.
    return std::move(o.bytes);
}

}  // namespace zovi::modtools
