/*
 * Checks how a microcode is recognised and what follows from it. The first test works on the
 * built-in fingerprint records alone. The manager tests write a microcode or a bare name into RAM,
 * ask for the command set that belongs to its text and data addresses, and compare both the result
 * and the text printed on stderr. The last test goes through the processor instead, to see what
 * happens when the same addresses are loaded twice.
 */
#include "renderer/dl/gbi_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::Ucode;

TEST(GBIDatabase, BuiltInRecordsAndTables) {
    const auto &records = builtinGBIDescriptions();
    ASSERT_EQ(records.size(), 110u);
    // Each record must be findable by both of its fingerprints.
    GBIManager manager;
    // Sets drop repeated pairs. With 110 records but 94 distinct text pairs, some microcodes share
    // their text, and only the data fingerprint can tell those apart.
    std::set<std::pair<uint32_t, uint64_t>> textRows, dataRows;
    for (const GBIDescription &d : records) {
        textRows.insert({d.textSize, d.textHash});
        dataRows.insert({d.dataSize, d.dataHash});
    }
    EXPECT_EQ(textRows.size(), 94u);
    EXPECT_EQ(dataRows.size(), 105u);
    // Both tables must be in ascending order of size. Equal neighbours are allowed, because
    // different records can have the same size.
    for (const auto *table : {&GBIManager::textSegmentHashes(), &GBIManager::dataSegmentHashes()}) {
        for (size_t i = 1; i < table->size(); i++) {
            EXPECT_LE((*table)[i - 1].size, (*table)[i].size);
        }
    }
    auto find = [&](const char *name) -> const GBIDescription * {
        for (const GBIDescription &d : records) {
            if (std::string(d.name) == name) {
                return &d;
            }
        }
        return nullptr;
    };
    struct Expect {
        const char *name;
        GBIUCode family;
        uint32_t flags;
        bool pointLighting;
    } expects[] = {
        {"F3DEX2.NoN.fifo 2.05 (Orvane)", GBIUCode::F3DEX2, 0x100, false},
        {"F3DEX2.fifo 2.04H", GBIUCode::F3DEX2, 0x1000000, false},
        {"F3DLP 0.96.Rej", GBIUCode::F3DEX, 0x10001, false},
        {"F3DZEX2.NoN.fifo 2.06H", GBIUCode::F3DZEX2, 0x100, false},
        {"F3DEX2.fifo 2.08 (POSLIGHT)", GBIUCode::F3DEX2, 0, true},
        {"ZSortp 0.33", GBIUCode::Unknown, 0, false},
    };
    for (const Expect &e : expects) {
        const GBIDescription *d = find(e.name);
        ASSERT_NE(d, nullptr) << e.name;
        EXPECT_EQ(d->family, e.family) << e.name;
        EXPECT_EQ(d->flags, e.flags) << e.name;
        EXPECT_EQ(d->pointLighting, e.pointLighting) << e.name;
    }
    // No null check is needed here: this name is the first entry of expects, so a missing record
    // has already ended the test at the ASSERT_NE in the loop.
    const GBIDescription *orvane = find("F3DEX2.NoN.fifo 2.05 (Orvane)");
    EXPECT_EQ(orvane->textSize, 0x1390u);
    EXPECT_EQ(orvane->textHash, 0x07287E3B3682EFBBull);
    EXPECT_EQ(orvane->dataHash, 0xD62BDC3A200CBB35ull);
}

TEST(GBIManager, MatchesSyntheticMicrocodeAndReports) {
    Harness h;
    ZaphTest::writeSyntheticUcode(h.ram, Ucode::F3DEX2);
    // The log line is part of what is tested, so stderr is captured around the lookup alone.
    testing::internal::CaptureStderr();
    GBI *gbi = h.processor->gbiManager.getGBIForUCode(h.state->rdram, ZaphTest::TextAddress, ZaphTest::DataAddress);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucodeId, 7u);
    EXPECT_EQ(err, "[zaph:gbi] matched \"Test F3DEX2\" ucode=7\n");
    EXPECT_EQ(gbi->constant(GBIConstant::MatrixProjection), 4u);
    EXPECT_NE(gbi->table[0xDE], nullptr);
    EXPECT_NE(gbi->table[0xF7], nullptr);
}

TEST(GBIManager, SharedTextToldApartByData) {
    Harness h;
    ZaphTest::writeSyntheticUcode(h.ram, Ucode::F3D);
    testing::internal::CaptureStderr();
    GBI *gbi = h.processor->gbiManager.getGBIForUCode(h.state->rdram, ZaphTest::TextAddress, ZaphTest::DataAddress);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucodeId, 2u);
    // 0xB8 ends a list in F3D and 0xDF does so in F3DEX2, so this pair of checks shows which of
    // the two command sets was installed.
    EXPECT_NE(gbi->table[0xB8], nullptr);
    EXPECT_EQ(gbi->table[0xDF], nullptr);
}

TEST(GBIManager, UnknownFamilyInstallsRDPCommandsOnly) {
    Harness h;
    ZaphTest::writeSyntheticUcode(h.ram, Ucode::Unknown);
    testing::internal::CaptureStderr();
    GBI *gbi = h.processor->gbiManager.getGBIForUCode(h.state->rdram, ZaphTest::TextAddress, ZaphTest::DataAddress);
    const std::string err = testing::internal::GetCapturedStderr();
    // A recorded microcode of unknown family still yields a command set, entry 0, whereas a
    // microcode without a record yields null, as in the next test.
    ASSERT_EQ(gbi, &h.processor->gbiManager.gbis[0]);
    EXPECT_EQ(gbi->ucodeId, 0u);
    EXPECT_EQ(err, "[zaph:gbi] matched \"Test Unknown\" ucode=0  <<< UNKNOWN, only RDP commands installed\n");
    EXPECT_NE(gbi->table[0xFF], nullptr);
    EXPECT_NE(gbi->table[0xE9], nullptr);
    // These opcodes belong to the geometry microcodes, old and new numbering alike, and must stay
    // without a handler.
    for (uint32_t op : {0x01u, 0x06u, 0xB8u, 0xDEu, 0xDFu}) {
        EXPECT_EQ(gbi->table[op], nullptr) << op;
    }
}

TEST(GBIManager, UnknownMicrocodeScansDataForName) {
    Harness h;
    const char *name = "RSP Gfx ucode F3DEX       fifo 2.05  synthetic build";
    for (uint32_t i = 0; name[i] != 0; i++) {
        h.ram.u8(ZaphTest::DataAddress + 0x100 + i, static_cast<uint8_t>(name[i]));
    }
    // The expected text size fits these two values: 0x1000 + 0x38F + 1 = 0x1390. The halfword
    // 0x420 at offset 0x380 is reported unchanged as the data size.
    h.ram.word(ZaphTest::DataAddress + 0x410, 0x1000);
    h.ram.u16(ZaphTest::DataAddress + 0x414, 0x38F);
    h.ram.u16(ZaphTest::DataAddress + 0x380, 0x420);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.processor->gbiManager.getGBIForUCode(h.state->rdram, ZaphTest::TextAddress, ZaphTest::DataAddress), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to find a matching GBI in the current database."), std::string::npos);
    EXPECT_NE(err.find(std::string("Detected name in data: ") + name + "\n"), std::string::npos);
    EXPECT_NE(err.find("Detected text size is 0x1390\n"), std::string::npos);
    EXPECT_NE(err.find("Estimated data size is 0x420\n"), std::string::npos);
}

TEST(DisplayListProcessor, SameAddressesDoNotMatchAgain) {
    Harness h;
    testing::internal::CaptureStderr();
    h.install(Ucode::F3DEX2);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find("matched"), std::string::npos);
    EXPECT_EQ(h.state->rsp->clipRatios[0], 2);
    // Moves the ratio off its reset value of 2. Without this, the last check would pass even if no
    // reset had taken place.
    h.state->rsp->setClipRatio(1);
    testing::internal::CaptureStderr();
    h.processor->loadUCode(ZaphTest::TextAddress, ZaphTest::DataAddress, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The installed command set's task reset ran again.
    EXPECT_EQ(h.state->rsp->clipRatios[0], 2);
}

} // namespace
} // namespace Zaph
