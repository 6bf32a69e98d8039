// Streaming a member into a sink: the bytes equal what Python's zipfile and unzip extract, the
// chunks come in order and small, the output never passes the declared size, the CRC-32 is
// checked at the end, a short sink write ends the read, and the case-insensitive look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"
#include "libzovi/src/zip/zip_reader.h"

namespace fs = std::filesystem;
using namespace zovi::zip;
using namespace zovi::zip::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gathers what one read_to call handed to its sink, so a test can compare the bytes and also see
// how they were cut into chunks.
struct Streamed {
    ReadStatus status = ReadStatus::Ok;
    Bytes bytes;
    std::size_t calls = 0;
    std::size_t largest_chunk = 0;
    bool in_order = true;
};

// Runs one member through read_to with a sink that takes each chunk whole. The status comes back
// beside the bytes, because a read that ends in Corrupt may already have delivered part of the
// member.
Streamed stream(ZipReader& reader, std::size_t index) {
    Streamed s;
    s.status = reader.read_to(index, [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        ++s.calls;
        // The comparison runs before the insert, so the offset has to equal the count of bytes
        // received so far. One gap, repeat or swap leaves in_order false for the rest of the read.
        s.in_order = s.in_order && offset == s.bytes.size();
        s.largest_chunk = std::max(s.largest_chunk, size);
        s.bytes.insert(s.bytes.end(), data, data + size);
        // Returning the full size tells the reader to go on; a smaller number would end the read
        // with SinkFailed.
        return size;
    });
    return s;
}

// Bytes that deflate well but not trivially: words drawn from a small vocabulary.
Bytes compressible(std::size_t size, unsigned seed) {
    // The output of mt19937 is fixed by the C++ standard, so one seed gives the same sequence on
    // every run.
    std::mt19937 rng(seed);
    const char* words[] = {"zaph ", "vornak ", "ondrith ", "texture ", "mod ", "\n", "0123456789 "};
    Bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % 7];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The loop stops after a whole word and may overshoot, so the tail is cut to give exactly the
    // size asked for.
    out.resize(size);
    return out;
}

// Noise hardly shrinks under deflate, so the packed side of such a member is about as long as its
// data and takes many input slices too.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Python writes the archive (members named on the command line, read from files of the same
// index) with the given compression for each.
constexpr const char* kPythonWriter = R"PY(
import sys, zipfile
methods = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED, "lzma": zipfile.ZIP_LZMA}
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i, spec in enumerate(sys.argv[2:]):
        method, name = spec.split(":", 1)
        if name.endswith("/"):
            z.writestr(zipfile.ZipInfo(name), b"")
        else:
            z.write("in%d.bin" % i, name, compress_type=methods[method])
)PY";

// Python's zipfile extracts every member to out<index>.bin.
constexpr const char* kPythonExtractor = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i, info in enumerate(z.infolist()):
        if info.compress_type in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            open("out%d.bin" % i, "wb").write(z.read(info))
)PY";

TEST(ZipStream, MembersStreamAsPythonAndUnzipExtractThem) {
    TempDir dir;
    struct Case {
        std::string method, name;
        Bytes data;
    };
    // 1092 letters plus the 10 characters of the suffix make a name of 1102 bytes, which pushes
    // the member's data far behind its fixed header.
    const std::string long_name = std::string(1100 - 8, 'n') + "/x.bin.zvk";
    const std::vector<Case> cases = {
        {"stored", "small.txt", bytes_of("hello")},
        {"deflate", "big.bin", compressible(3 << 20, 1)},
        {"stored", "noise.bin", random_bytes((1 << 20) + 17, 2)},
        {"deflate", "noise.deflate", random_bytes(700000, 3)},
        {"deflate", "empty", {}},
        {"stored", "folder/", {}},
        {"deflate", "ZAPH.JSON", bytes_of("{}")},
        {"deflate", long_name, compressible(5000, 4)},
        {"lzma", "packed.lzma", compressible(10000, 5)},
    };
    // With -c, Python puts "-c" itself in sys.argv[0], so a.zip becomes sys.argv[1] and the member
    // specs start at sys.argv[2].
    std::vector<std::string> argv = {"python3", "-c", kPythonWriter, "a.zip"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The number in the file name has to match the position of the spec on the command line,
        // since the Python writer finds its input by that index.
        write_file(dir.path() / ("in" + std::to_string(i) + ".bin"), cases[i].data);
        argv.push_back(cases[i].method + ":" + cases[i].name);
    }
    ASSERT_TRUE(run_tool(argv, dir.path()));
    ASSERT_TRUE(run_tool({"python3", "-c", kPythonExtractor, "a.zip"}, dir.path()));
    // Just two members are unpacked with unzip, as a second opinion on one deflated and one stored
    // member. They go to their own folder, apart from the out files.
    ASSERT_TRUE(run_tool({"unzip", "-q", "a.zip", "big.bin", "noise.bin", "-d", "unzipped"}, dir.path()));

    OpenError error;
    auto reader = ZipReader::open_file(dir.path() / "a.zip", error);
    ASSERT_TRUE(reader);
    // The loop below uses one index for cases, archive entries and out files, so a missing or
    // additional entry would shift the comparisons.
    ASSERT_EQ(reader->entries().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].method + " " + cases[i].name.substr(0, 40));
        const Streamed s = stream(*reader, i);
        // The method is refused from the directory record alone, so the sink must not have been
        // called at all. The extractor script skips this member too, so there is no out file to
        // compare.
        if (cases[i].method == "lzma") {
            EXPECT_EQ(s.status, ReadStatus::Unsupported);
            EXPECT_EQ(s.calls, 0u);
            continue;
        }
        ASSERT_EQ(s.status, ReadStatus::Ok);
        EXPECT_TRUE(s.in_order);
        EXPECT_LE(s.largest_chunk, kStreamChunkSize);
        EXPECT_EQ(s.bytes, read_file(dir.path() / ("out" + std::to_string(i) + ".bin")));
        EXPECT_EQ(s.bytes, cases[i].data);
        if (cases[i].name == "big.bin" || cases[i].name == "noise.bin") {
            EXPECT_EQ(s.bytes, read_file(dir.path() / "unzipped" / cases[i].name));
        }
    }
    EXPECT_GT(stream(*reader, 1).calls, 10u);  // 3 MiB comes in many chunks

    // ZAPH.JSON is the seventh case, hence index 6. The shortened name must not match as a prefix,
    // and the exact look-up must still tell upper case from lower.
    EXPECT_EQ(reader->find_ignore_case("zaph.json"), std::optional<std::size_t>(6));
    EXPECT_EQ(reader->find_ignore_case("Zaph.Json"), std::optional<std::size_t>(6));
    EXPECT_EQ(reader->find_ignore_case("zaph.jso"), std::nullopt);
    EXPECT_EQ(reader->find("zaph.json"), std::nullopt);
}

TEST(ZipStream, AnEncryptedMemberIsUnsupported) {
    TempDir dir;
    write_file(dir.path() / "secret.zvk", bytes_of("data data data"));
    // The password is given with -P so that zip does not stop to ask for one.
    ASSERT_TRUE(run_tool({"zip", "-q", "-e", "-P", "pw", "e.zip", "secret.zvk"}, dir.path()));
    OpenError error;
    auto reader = ZipReader::open_file(dir.path() / "e.zip", error);
    ASSERT_TRUE(reader);
    EXPECT_EQ(stream(*reader, 0).status, ReadStatus::Unsupported);
}

// Each case is a one-member archive whose record may disagree with its data. The tests then cover
// a sink that stops early and the output budget.
TEST(ZipStream, DamagedMembersAndShortSinks) {
    const Bytes data = compressible(1 << 20, 7);
    struct Case {
        const char* what;
        BuildMember member;
        ReadStatus want;
        std::uint64_t most_bytes;  // the sink never sees more than this
    };
    // The declared values go into the records in place of the true ones. For the 4 GiB case,
    // 4294967296 / 1032 is 4161790, far more than the packed size of 1 MiB of words, so it is
    // refused before the sink sees a byte.
    const std::vector<Case> cases = {
        {"stored", {.name = "s", .data = data, .method = 0}, ReadStatus::Ok, data.size()},
        {"deflate", {.name = "d", .data = data, .method = 8}, ReadStatus::Ok, data.size()},
        {"zstd", {.name = "z", .data = data, .method = 93}, ReadStatus::Ok, data.size()},
        {"wrong crc", {.name = "c", .data = data, .method = 8, .declared_crc = 1234}, ReadStatus::Corrupt, data.size()},
        {"deflate longer than declared", {.name = "l", .data = data, .method = 8, .declared_size = 1000},
         ReadStatus::Corrupt, 1000},
        {"zstd longer than declared", {.name = "zl", .data = data, .method = 93, .declared_size = 300000},
         ReadStatus::Corrupt, 300000},
        {"deflate shorter than declared", {.name = "m", .data = data, .method = 8, .declared_size = data.size() + 1},
         ReadStatus::Corrupt, data.size()},
        {"4 GiB declared over small data", {.name = "h", .data = data, .method = 8, .declared_size = std::uint64_t{4} << 30, .zip64 = true},
         ReadStatus::Corrupt, 0},
        {"unknown method", {.name = "u", .data = data, .method = 12}, ReadStatus::Unsupported, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader keeps a view of these bytes and no copy, so the archive must outlive it.
        const Bytes archive = build_zip({c.member});
        OpenError error;
        auto reader = ZipReader::open_memory(archive, error);
        ASSERT_TRUE(reader);
        const Streamed s = stream(*reader, 0);
        EXPECT_EQ(s.status, c.want);
        // This is an upper bound and not an equality: a chunk that would cross the declared size
        // is refused whole, so the sink may get less than the limit. With a wrong CRC it gets all
        // the data before the read fails.
        EXPECT_LE(s.bytes.size(), c.most_bytes);
        if (c.want == ReadStatus::Ok) {
            EXPECT_EQ(s.bytes, data);
        }
    }

    // A sink that takes less than it is given ends the read at once.
    const Bytes archive = build_zip({{.name = "d", .data = data, .method = 8}});
    OpenError error;
    auto reader = ZipReader::open_memory(archive, error);
    ASSERT_TRUE(reader);
    std::size_t calls = 0;
    // The second call reports one byte too few. A count of exactly 2 afterwards shows that no
    // further chunk was offered.
    EXPECT_EQ(reader->read_to(0, [&](std::uint64_t, const std::uint8_t*, std::size_t size) { return ++calls == 2 ? size - 1 : size; }),
              ReadStatus::SinkFailed);
    EXPECT_EQ(calls, 2u);
    // The output budget counts streamed members and refuses one that would pass it.
    reader->set_output_budget(data.size() + 10);
    // The budget is 1048586 bytes. The first read uses 1048576 and leaves 10, so the second is
    // refused on its declared size.
    EXPECT_EQ(stream(*reader, 0).status, ReadStatus::Ok);
    EXPECT_EQ(stream(*reader, 0).status, ReadStatus::TooLarge);
    // The archive has one member, so index 5 is out of range; that is reported ahead of the nearly
    // spent budget.
    EXPECT_EQ(reader->read_to(5, [](std::uint64_t, const std::uint8_t*, std::size_t s) { return s; }), ReadStatus::NotFound);
}

}  // namespace
