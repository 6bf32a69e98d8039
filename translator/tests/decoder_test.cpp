/*
 * Checks the VR4300 decoder on hand-picked words and then on a large sweep compared with objdump's
 * disassembly. The alias switches are shared state behind vr4300::pseudo_config(), so a test that
 * changes them holds a PseudoScope while it decodes, and the earlier settings return when the
 * scope ends. The sweep generates words, writes them as a big-endian binary, files each
 * disassembled line under its address, and compares text or validity word by word. It is skipped
 * where objdump cannot be run.
 */
#include "translator/decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using vr4300::InstrId;
using vr4300::Instruction;

// Scopes may nest or follow each other, since each one puts back the settings it found, also when
// a failed ASSERT leaves the test early.
class PseudoScope {
public:
    // The member initialiser copies the old settings before the body overwrites them; assigning
    // first would save the new ones and restore nothing.
    explicit PseudoScope(const vr4300::PseudoConfig& config) : saved_(vr4300::pseudo_config()) {
        vr4300::pseudo_config() = config;
    }
    ~PseudoScope() { vr4300::pseudo_config() = saved_; }

private:
    vr4300::PseudoConfig saved_;
};

struct PseudoCase {
    std::uint32_t word;
    InstrId with_pseudo;
    InstrId without_pseudo;
    const char* text;  // with pseudo forms on
};

// Words are decoded at 0x80000000, so a branch target is 0x80000004 plus four times the offset:
// 0x10000003 has offset 3 and gives 0x80000010. The last two rows name a register where an alias
// would need register 0, so their ids are the same with aliases on or off.
TEST(Decoder, PseudoFormsFollowTheirSwitches) {
    const PseudoCase cases[] = {
        {0x00000000, InstrId::nop, InstrId::sll, "nop"},
        {0x10000003, InstrId::b, InstrId::beq, "b\t0x80000010"},
        {0x10400002, InstrId::beqz, InstrId::beq, "beqz\tv0,0x8000000c"},
        {0x14400002, InstrId::bnez, InstrId::bne, "bnez\tv0,0x8000000c"},
        {0x00802025, InstrId::move, InstrId::or_, "move\ta0,a0"},
        {0x00801027, InstrId::not_, InstrId::nor, "not\tv0,a0"},
        {0x04110003, InstrId::bal, InstrId::bgezal, "bal\t0x80000010"},
        {0x00041023, InstrId::negu, InstrId::subu, "negu\tv0,a0"},
        {0x00851023, InstrId::subu, InstrId::subu, "subu\tv0,a0,a1"},
        {0x10850002, InstrId::beq, InstrId::beq, "beq\ta0,a1,0x8000000c"},
    };
    for (const auto& c : cases) {
        // The settings for the first half are the defaults, so these rows also pin that the listed
        // aliases start enabled.
        vr4300::PseudoConfig on;
        vr4300::PseudoConfig off;
        off.enabled = false;
        {
            PseudoScope scope(on);
            Instruction i(c.word, 0x80000000);
            EXPECT_EQ(i.id(), c.with_pseudo) << std::hex << c.word;
            EXPECT_EQ(i.text(), c.text);
        }
        {
            PseudoScope scope(off);
            EXPECT_EQ(Instruction(c.word, 0x80000000).id(), c.without_pseudo) << std::hex << c.word;
        }
    }
    // The translator's set-up: beqz, bnez, move, not and bal off; b, negu and nop stay.
    vr4300::PseudoConfig translator;
    // Only single switches change here, with the general one left at its default, which shows that
    // these aliases can be turned off without affecting b, negu and nop.
    translator.beqz = translator.bnez = translator.move = translator.not_ = translator.bal = false;
    PseudoScope scope(translator);
    EXPECT_EQ(Instruction(0x10400002, 0).id(), InstrId::beq);
    EXPECT_EQ(Instruction(0x00802025, 0).id(), InstrId::or_);
    EXPECT_EQ(Instruction(0x04110003, 0).id(), InstrId::bgezal);
    EXPECT_EQ(Instruction(0x10000003, 0).id(), InstrId::b);
    EXPECT_EQ(Instruction(0x00041023, 0).id(), InstrId::negu);
    EXPECT_EQ(Instruction(0, 0).id(), InstrId::nop);
}

// Branches add the sign-extended offset to the delay slot's address: offset -2 at 0x80001000 gives
// 0x80001004 - 8 = 0x80000FFC. j and jal take their top four bits from the delay slot too, so the
// jal at 0x8FFFFFFC reaches 0x90000040 and not 0x80000040. Its text keeps the number, while the
// branches and j get a label.
TEST(Decoder, TargetsAndLabelText) {
    struct Case {
        std::uint32_t word, vram, target;
        bool branch;
        const char* labelled;
    } cases[] = {
        {0x1000FFFF, 0x80001000, 0x80001000, true, "b\tL_80001000"},
        {0x1485FFFE, 0x80001000, 0x80000FFC, true, "bne\ta0,a1,L_80000FFC"},
        {0x08000400, 0x80001000, 0x80001000, false, "j\tL_80001000"},
        {0x0C000010, 0x8FFFFFFC, 0x90000040, false, "jal\t0x90000040"},
        {0x45010003, 0x80000000, 0x80000010, true, "bc1t\tL_80000010"},
    };
    for (const auto& c : cases) {
        Instruction i(c.word, c.vram);
        EXPECT_EQ(i.target(), c.target) << i.text();
        EXPECT_EQ(i.is_branch(), c.branch) << i.text();
        EXPECT_TRUE(i.has_delay_slot());
        EXPECT_EQ(i.text_with_labels(), c.labelled);
    }
    // jr has a delay slot but does not count as a branch, so neither query can replace the other.
    EXPECT_FALSE(Instruction(0x03E00008, 0).is_branch());
    EXPECT_TRUE(Instruction(0x03E00008, 0).has_delay_slot());
}

// The queries follow the direction of the data, not the presence of a field: sw and mtc1 read rt,
// and div puts its results in HI and LO. The zero word reports no write, although its sll encoding
// has a destination field.
TEST(Decoder, WrittenRegisters) {
    struct Case {
        std::uint32_t word;
        bool rd, rt;
    } cases[] = {
        {0x00851021, true, false},   // addu v0,a0,a1
        {0x3C040123, false, true},   // lui a0
        {0x8FBF0014, false, true},   // lw ra,20(sp)
        {0xAFBF0014, false, false},  // sw
        {0x0320F809, true, false},   // jalr t9
        {0x00A6001A, false, false},  // div
        {0x44021000, false, true},   // mfc1 v0,$f2
        {0x44821000, false, false},  // mtc1
        {0x00000000, false, false},  // nop
    };
    for (const auto& c : cases) {
        Instruction i(c.word, 0);
        EXPECT_EQ(i.writes_rd(), c.rd) << i.text();
        EXPECT_EQ(i.writes_rt(), c.rt) << i.text();
    }
}

// Eight digits and the terminator take 9 of the 16 bytes. The helpers from here on have no caller
// under Windows, hence the attribute.
[[maybe_unused]] std::string fmt_word(std::uint32_t w) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", w);
    return buf;
}

// Words covering every opcode, function and format field, with random and zeroed other fields.
[[maybe_unused]] std::vector<std::uint32_t> sweep_words() {
    // The fixed seed gives the same words on each run, so a mismatch can be reproduced.
    std::mt19937 rng(12345);
    std::vector<std::uint32_t> words;
    auto add_variants = [&](std::uint32_t fixed, std::uint32_t fixed_mask, int count) {
        // Cleared fields reach encodings that need zeros there, which random bits would seldom
        // hit. The masks are taken in turn by n, the first clearing nothing, so a count of 6 uses
        // the first six and a count of 40 uses each mask four times.
        const std::uint32_t zero_masks[] = {0, 0x7FFu, 0x7C0u, 0x1F0000u, 0x3E00000u, 0x1FFFC0u,
                                            0x3FFFFC0u, 0x3FFF800u, 0x1F07C0u, 0xFFFFu};
        for (int n = 0; n < count; ++n) {
            std::uint32_t w = (rng() & ~fixed_mask) | fixed;
            // Bits under fixed_mask are kept out of the clearing. For function 0x25 the mask 0x7FF
            // shrinks to 0x7C0, so the function code survives.
            w &= ~(zero_masks[n % std::size(zero_masks)] & ~fixed_mask);
            words.push_back(w);
        }
    };
    for (std::uint32_t op = 0; op < 64; ++op) add_variants(op << 26, 0xFC000000u, 400);
    for (std::uint32_t f = 0; f < 64; ++f) add_variants(f, 0xFC00003Fu, 400);
    for (std::uint32_t rt = 0; rt < 32; ++rt) add_variants((1u << 26) | (rt << 16), 0xFC1F0000u, 200);
    // rs is swept both alone and together with each function value. Coprocessor 1 gets 40 variants
    // per pair and the others 6. In all the sweep has 183296 words, or 733184 bytes on disk.
    for (std::uint32_t cop = 16; cop <= 18; ++cop)
        for (std::uint32_t rs = 0; rs < 32; ++rs) {
            add_variants((cop << 26) | (rs << 21), 0xFFE00000u, 200);
            for (std::uint32_t f = 0; f < 64; ++f)
                add_variants((cop << 26) | (rs << 21) | f, 0xFFE0003Fu, cop == 17 ? 40 : 6);
        }
    return words;
}

// The reference's spellings of encodings the VR4300 does not have.
// jalx (a 16-bit-mode jump), the coprocessor-2 branches, wait and the sync variants exist on
// later cores only.
[[maybe_unused]] bool reference_says_invalid(const std::string& text) {
    // rfind with start 0 tests for a prefix and looks no further. The dot in "sync." keeps plain
    // sync out, which is compared as text.
    for (const char* later : {"jalx\t", "bc2f", "bc2t", "wait", "sync."})
        if (text.rfind(later, 0) == 0) return true;
    return text.rfind(".word", 0) == 0 || text.rfind("c0\t", 0) == 0 || text.rfind("c2\t", 0) == 0 ||
           text.rfind("c1\t", 0) == 0 || text == "c0" || text == "c2";
}

// The reference keeps a few aliases even with aliases off: the negations of register 0 and the
// load of a 16-bit constant.
[[maybe_unused]] std::string normalise_reference(const std::string& text) {
    // The tab belongs to each key, so neg does not also match negu. The rest of the operands moves
    // behind an inserted zero: negu v0,a0 becomes subu v0,zero,a0.
    static const std::pair<const char*, const char*> negations[] = {
        {"negu\t", "subu\t"}, {"neg\t", "sub\t"}, {"dnegu\t", "dsubu\t"}, {"dneg\t", "dsub\t"}};
    for (const auto& [alias, base] : negations) {
        const std::string a(alias);
        if (text.rfind(a, 0) == 0) {
            auto comma = text.find(',');
            return base + text.substr(a.size(), comma - a.size()) + ",zero" + text.substr(comma);
        }
    }
    // The same splice for a constant: dli v0,0x1234 becomes ori v0,zero,0x1234.
    if (text.rfind("dli\t", 0) == 0) {
        auto comma = text.find(',');
        return "ori\t" + text.substr(4, comma - 4) + ",zero" + text.substr(comma);
    }
    return text;
}

#if defined(_WIN32)
TEST(Decoder, AgreesWithReferenceDisassembler) {
    GTEST_SKIP() << "the reference disassembler is a Linux program, absent under Windows";
}
#else
TEST(Decoder, AgreesWithReferenceDisassembler) {
    const char* objdump = "mips-linux-gnu-objdump";
    // A shell that cannot find the program returns nonzero, so a host without it skips the test
    // and does not fail it.
    if (std::system("mips-linux-gnu-objdump --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no MIPS objdump";
    const auto words = sweep_words();
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vr4300_sweep_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto bin = dir / "words.bin";
    {
        // The enclosing block closes the stream, so the bytes are flushed before objdump opens the
        // file.
        std::ofstream out(bin, std::ios::binary);
        for (std::uint32_t w : words) {
            // Shifts fix the byte order whatever the host's: 0x12345678 is stored as 12 34 56 78,
            // as -EB expects.
            const unsigned char be[4] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                         static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
            out.write(reinterpret_cast<const char*>(be), 4);
        }
    }
    // -z keeps runs of zero words in the listing, without which the count check below could fail.
    // no-aliases matches the decoder with its aliases off, and the address shift places word n at
    // 0x80000000 + 4n so that branch targets agree.
    const std::string command = std::string(objdump) +
                                " -D -z -b binary -m mips:4300 -EB -M no-aliases --adjust-vma=0x80000000 " +
                                bin.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::uint32_t, std::string> reference;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        unsigned address = 0, word = 0;
        // Headings and blank lines do not scan as an address and a word and are passed over.
        if (std::sscanf(s.c_str(), " %x:\t%x", &address, &word) != 2) continue;
        // The first tab ends the address and the second ends the raw word. What follows is the
        // mnemonic and its operands, with the tab between them kept for the comparison.
        auto second_tab = s.find('\t', s.find('\t') + 1);
        if (second_tab == std::string::npos) continue;
        reference[address] = s.substr(second_tab + 1);
    }
    ::pclose(pipe);
    // Removed before the assertion, which on failure would leave the test with the directory still
    // there.
    std::filesystem::remove_all(dir);
    // Guards the lookup with operator[] below, which would insert an empty text for a word that
    // has no line.
    ASSERT_EQ(reference.size(), words.size());

    vr4300::PseudoConfig off;
    off.enabled = false;
    PseudoScope scope(off);
    std::map<std::string, int> mismatches;
    std::vector<std::string> examples;
    for (std::size_t n = 0; n < words.size(); ++n) {
        const std::uint32_t vram = 0x80000000u + static_cast<std::uint32_t>(n) * 4u;
        const std::string& ref = reference[vram];
        Instruction i(words[n], vram);
        bool ok;
        if (reference_says_invalid(ref)) {
            ok = !i.valid();
        } else {
            ok = i.text() == normalise_reference(ref);
        }
        if (!ok) {
            // Grouped by mnemonic, with the whole text as key when it has no tab. The examples
            // stop at 40, so that one systematic error still gives a readable report.
            ++mismatches[ref.substr(0, ref.find('\t'))];
            if (examples.size() < 40)
                examples.push_back(fmt_word(words[n]) + " ours '" + i.text() + "' reference '" + ref + "'");
        }
    }
    std::string report;
    for (const auto& [m, count] : mismatches) report += m + ":" + std::to_string(count) + " ";
    for (const auto& e : examples) report += "\n  " + e;
    EXPECT_TRUE(mismatches.empty()) << words.size() << " words; mismatches " << report;
}
#endif

}  // namespace
