// The reader against two independent ones, Python's zipfile and libarchive, over archives made by
// the zip tool, by Python and by hand: where all three accept an archive they list the same members
// with the same bytes, and each archive the others read differently is refused with a reason.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"
#include "libzovi/src/zip/zip_reader.h"

namespace fs = std::filesystem;
using namespace zovi::zip;
using namespace zovi::zip::testing;

namespace {

// Set during static initialization, before any test runs, so that libarchive converts member names
// in a UTF-8 locale. Where C.UTF-8 is not installed, setlocale returns null and leaves the locale
// as it was; no test reads the result.
[[maybe_unused]] const bool kUtf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

using Bytes = std::vector<std::uint8_t>;

// One reader's view of an archive: its members in directory order, each with its bytes when the
// reader extracts it. nullopt when the reader refuses the archive.
struct Member {
    std::string name;
    // Holds an empty vector for a member that extracted to nothing, and nullopt for one that is
    // listed but cannot be extracted. expect_same compares bytes only when both sides hold a
    // value.
    std::optional<Bytes> data;
};
using Listing = std::optional<std::vector<Member>>;

// A member with an unsupported method stays in the listing without bytes, while any other failed
// read refuses the whole archive. The reason then comes from the read; when opening fails, it is
// whatever open_file put there.
Listing read_ours(const fs::path& path, std::string& reason) {
    OpenError error;
    auto reader = ZipReader::open_file(path, error, reason, {.refuse_duplicate_names = true});
    if (!reader) return std::nullopt;
    std::vector<Member> members;
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
        Member m{reader->entries()[i].name, std::nullopt};
        Bytes out;
        // Reading by index rather than by name ties the bytes to this directory record.
        const ReadStatus status = reader->read(i, out);
        if (status == ReadStatus::Ok) {
            m.data = std::move(out);
        } else if (status != ReadStatus::Unsupported) {
            reason = m.name + ": " + describe(status);
            return std::nullopt;
        }
        members.push_back(std::move(m));
    }
    return members;
}

// Writes "OK" and then one line per member: the name in hex, a space, and the data in hex, with
// "." for empty data and "-" for a method Python cannot extract. Hex keeps names with spaces or
// line breaks on one line. Lines are gathered first and written only once every member has been
// read, so a failure midway leaves nothing but a REFUSED line.
constexpr const char* kPythonReader = R"PY(
import sys, zipfile, zlib
out = open(sys.argv[2], "w")
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        lines = []
        for info in z.infolist():
            try:
                data = z.read(info).hex() or "."
            except NotImplementedError:
                data = "-"
            lines.append(info.filename.encode("utf-8", "surrogateescape").hex() + " " + data)
    out.write("OK\n" + "".join(l + "\n" for l in lines))
except (zipfile.BadZipFile, zlib.error, ValueError, EOFError, OSError) as e:
    out.write("REFUSED " + str(e).replace("\n", " ") + "\n")
)PY";

// Takes two digits per byte, so "6162" gives 0x61 0x62; a lone digit at the end is dropped. The
// test i + 1 < size also holds for an empty string, where size - 1 would wrap around.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The script catches the errors of a bad archive and still exits normally, so the check on
// run_tool is about Python having run, not about the archive being accepted. listing.txt is
// overwritten by each call.
Listing read_python(const fs::path& path, const fs::path& work) {
    write_file(work / "read.py", std::string(kPythonReader));
    EXPECT_TRUE(run_tool({"python3", "read.py", path.string(), "listing.txt"}, work));
    std::ifstream in(work / "listing.txt");
    std::string line;
    std::getline(in, line);
    if (line != "OK") return std::nullopt;
    std::vector<Member> members;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, data;
        fields >> name >> data;
        const Bytes name_bytes = from_hex(name);
        Member m{std::string(name_bytes.begin(), name_bytes.end()), std::nullopt};
        if (data == ".") m.data = Bytes{};
        else if (data != "-") m.data = from_hex(data);
        members.push_back(std::move(m));
    }
    return members;
}

// The seekable Zip reader works from the central directory, as ZipReader does. An error at a
// header refuses the archive, but an error in a member's data only leaves that member without
// bytes. Each path reaches the one archive_read_free.
Listing read_libarchive(const fs::path& path) {
    archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    Listing result;
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK) {
        std::vector<Member> members;
        bool failed = false;
        archive_entry* entry = nullptr;
        for (;;) {
            const int rc = archive_read_next_header(a, &entry);
            if (rc == ARCHIVE_EOF) break;
            // ARCHIVE_WARN still delivers a usable entry, so only worse results count as a
            // refusal.
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
                failed = true;
                break;
            }
            const char* name = archive_entry_pathname_utf8(entry);
            Member m{name ? name : "", Bytes{}};
            // libarchive reports directories without their trailing '/'.
            if (archive_entry_filetype(entry) == AE_IFDIR && (m.name.empty() || m.name.back() != '/')) m.name += '/';
            Bytes buffer(1 << 16);
            for (;;) {
                const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
                if (n < 0) {
                    // Drops the bytes gathered before the error too, so that a partly extracted
                    // member is not compared.
                    m.data.reset();
                    break;
                }
                if (n == 0) break;
                m.data->insert(m.data->end(), buffer.begin(), buffer.begin() + n);
            }
            members.push_back(std::move(m));
        }
        if (!failed) result = std::move(members);
    }
    archive_read_free(a);
    return result;
}

// Same names in the same order, and the same bytes wherever both extract a member.
void expect_same(const std::vector<Member>& ours, const std::vector<Member>& theirs, const char* who) {
    // Without equal sizes the loop below could index past the end of theirs. The assertion leaves
    // only this function; the caller goes on.
    ASSERT_EQ(ours.size(), theirs.size()) << who;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].name, theirs[i].name) << who;
        // In the "python mixed" sample, for example, the LZMA member is compared by name alone,
        // since ZipReader does not extract that method.
        if (ours[i].data && theirs[i].data) {
            EXPECT_EQ(*ours[i].data, *theirs[i].data) << who << ": " << ours[i].name;
        }
    }
}

struct Sample {
    std::string what;
    Bytes bytes;
    const char* refusal = nullptr;  // a part of the reason the reader must give, or nullptr when it reads the archive
};

// The body runs inside the with block, so each of its lines needs four leading spaces. made.zip is
// replaced on every call, which is why the bytes are returned and not the path.
Bytes python_archive(const fs::path& work, const std::string& body) {
    write_file(work / "make.py", "import zipfile, sys\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n" + body);
    EXPECT_TRUE(run_tool({"python3", "make.py", "made.zip"}, work));
    return read_file(work / "made.zip");
}

// The tool runs inside src, so the args must name ../tool.zip as the output. That also keeps the
// archive out of the tree that "-r ." walks.
Bytes zip_tool_archive(const fs::path& work, const std::vector<std::string>& args) {
    const fs::path src = work / "src";
    fs::remove_all(src);
    fs::create_directories(src / "sub");
    write_file(src / "mod.json", std::string(R"({"id":"x"})"));
    // 70004 bytes in all, more than the 65536-byte buffer of read_libarchive, so this member takes
    // more than one read there.
    std::string data(70000, 'z');
    data += "tail";
    write_file(src / "sub" / "data.bin", data);
    write_file(src / "empty", std::string());
    // The zip tool adds to an archive that already exists, so members from an earlier call would
    // otherwise remain.
    fs::remove(work / "tool.zip");
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(run_tool(argv, src));
    return read_file(work / "tool.zip");
}

TEST(ZipDifferential, ReadersAgreeOnEveryArchiveAllAcceptAndAmbiguousOnesAreRefused) {
    TempDir dir;
    const fs::path work = dir.path();
    std::vector<Sample> samples = {
        {"zip deflate", zip_tool_archive(work, {"-r", "../tool.zip", "."})},
        {"zip stored", zip_tool_archive(work, {"-0", "-r", "../tool.zip", "."})},
        {"zip forced Zip64", zip_tool_archive(work, {"-fz", "-r", "../tool.zip", "."})},
        {"python mixed", python_archive(work, "    z.writestr('d/', b'')\n"
                                              "    z.writestr('d/\\u00e9t\\u00e9.txt', b'summer')\n"
                                              "    z.writestr(zipfile.ZipInfo('big'), b'q' * 90000, compress_type=zipfile.ZIP_DEFLATED)\n"
                                              "    z.writestr(zipfile.ZipInfo('xz'), b'x' * 100, compress_type=zipfile.ZIP_LZMA)\n")},
        {"python duplicate names", python_archive(work, "    z.writestr('dup', b'first')\n    z.writestr('dup', b'second')\n"),
         "two members named \"dup\""},
    };
    const BuildMember a{.name = "a.txt", .data = bytes_of("alpha")};
    const BuildMember b{.name = "b.txt", .data = bytes_of("bravo"), .method = kMethodDeflate};
    samples.push_back({"hand made plain", build_zip({a, b, {.name = "c.bin", .data = bytes_of("zzz"), .method = kMethodZstd}})});
    {
        BuildMember renamed = a;
        // The field's CRC is meant to match the name in the header. With a wrong one the field
        // counts as stale, the member stays "readme.txt", and the archive must be read.
        renamed.name = "readme.txt";
        renamed.central_extra = unicode_path_extra("readme.txt", "mod.json", false);
        samples.push_back({"Unicode path with a wrong CRC is ignored", build_zip({renamed, b})});
    }
    {
        BuildMember nul = a;
        // The length is given because a plain literal would end at the NUL: 8 bytes of "mod.json",
        // the NUL and 4 of ".txt" make 13.
        nul.name = std::string("mod.json\0.txt", 13);
        samples.push_back({"NUL in a name", build_zip({nul, b}), "holds a NUL"});
    }
    {
        BuildMember bad_utf8 = a;
        bad_utf8.name = "readme.txt";
        // 0xC0 0xAF is an overlong form of '/', which UTF-8 forbids. The CRC is right here, so the
        // field cannot be passed over as stale.
        bad_utf8.central_extra = unicode_path_extra("readme.txt", "\xc0\xafmod.json");
        samples.push_back({"Unicode path that is not UTF-8", build_zip({bad_utf8, b}), "is not UTF-8"});
    }
    {
        BuildMember mismatch = a;
        mismatch.local_name = "mod.json";
        samples.push_back({"local header names another file", build_zip({mismatch, b}), "names it differently"});
    }
    {
        BuildMember renamed = a;
        renamed.name = "readme.txt";
        // The CRC is right but local_extra stays empty: the directory renames the member to
        // "mod.json" while the local header still says "readme.txt".
        renamed.central_extra = unicode_path_extra("readme.txt", "mod.json");
        samples.push_back({"Unicode path only in the directory", build_zip({renamed, b}), "not in its local header"});
    }
    samples.push_back({"end record hides a member", build_zip({a, b}, {}, 1), "counts fewer members"});
    {
        // "inner" lives inside the stored data of "outer": both directory records point at one stream.
        Bytes inner_local = build_zip({{.name = "inner", .data = bytes_of("shared bytes")}});
        // Keeps only the local part of the one-member archive: 30 bytes of fixed header, 5 of the
        // name "inner" and 12 of stored data. The directory and end record behind it are cut off.
        inner_local.resize(30 + 5 + 12);
        BuildMember outer{.name = "outer", .data = inner_local};
        // The local header of "outer" starts at 0 and takes 30 + 5 bytes, so its data, which
        // begins with the header of "inner", starts at 35. "outer" must be stored for those bytes
        // to appear unchanged.
        BuildMember inner{.name = "inner", .data = bytes_of("shared bytes"), .directory_only_offset = 30 + 5};
        samples.push_back({"overlapping members", build_zip({outer, inner}), "overlap"});
    }
    samples.push_back({"duplicate names by hand", build_zip({a, a}), "two members named \"a.txt\""});

    int all_accepted = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        SCOPED_TRACE(s.what);
        const fs::path path = work / ("sample" + std::to_string(i) + ".zip");
        write_file(path, s.bytes);
        std::string reason;
        const Listing ours = read_ours(path, reason);
        const Listing python = read_python(path, work);
        const Listing libarchive = read_libarchive(path);
        // For a sample to be refused only ZipReader's answer is checked; the other two may accept
        // the archive or not.
        if (s.refusal) {
            EXPECT_FALSE(ours.has_value());
            EXPECT_NE(reason.find(s.refusal), std::string::npos) << reason;
            continue;
        }
        ASSERT_TRUE(ours.has_value()) << reason;
        if (python && libarchive) {
            ++all_accepted;
            expect_same(*ours, *python, "python");
            expect_same(*ours, *libarchive, "libarchive");
        }
    }
    // Six samples carry no refusal, so one of them may be turned down by Python or libarchive.
    // Fewer agreements would mean that the comparison above hardly ran.
    EXPECT_GE(all_accepted, 5);
}

TEST(ZipDifferential, AUnicodePathFieldWithItsCrcRenamesLikeLibarchive) {
    TempDir dir;
    BuildMember m{.name = "caf.txt", .data = bytes_of("coffee")};
    m.central_extra = unicode_path_extra("caf.txt", "caf\xc3\xa9.txt");
    // The same field goes into the local header, since a rename found only in the directory is
    // refused.
    m.local_extra = m.central_extra;
    write_file(dir.path() / "u.zip", build_zip({m}));
    std::string reason;
    const Listing ours = read_ours(dir.path() / "u.zip", reason);
    const Listing libarchive = read_libarchive(dir.path() / "u.zip");
    ASSERT_TRUE(ours && libarchive);
    expect_same(*ours, *libarchive, "libarchive");
    // Needed besides expect_same, which would also pass if both readers ignored the field and kept
    // "caf.txt".
    EXPECT_EQ((*ours)[0].name, "caf\xc3\xa9.txt");
}

}  // namespace
