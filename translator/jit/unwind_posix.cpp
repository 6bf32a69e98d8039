#include <cstring>
#include <utility>

#include "translator/jit/unwind.h"

extern "C" {
void __register_frame(void* begin);
void __deregister_frame(void* begin);
}

namespace Zovigen::jit {

namespace {

// DWARF's numbers of the x86-64 registers, by their encoding numbers.
constexpr std::uint8_t kDwarfNumber[16] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};

void uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
}
void u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void pad_entry(std::vector<std::uint8_t>& out, std::size_t entry_start) {
    while ((out.size() - entry_start) % 8 != 0) out.push_back(0);  // DW_CFA_nop
    const auto length = static_cast<std::uint32_t>(out.size() - entry_start - 4);
    std::memcpy(out.data() + entry_start, &length, 4);
}

}  // namespace

// The GNU unwinder reads frame descriptions from the list it is given; nothing lives in the block.
std::size_t UnwindInfo::block_bytes(const FrameShape&) { return 0; }

bool UnwindInfo::build_and_register(const FrameShape& shape, std::span<const FrameRange> ranges, std::uint8_t* code,
                                    std::size_t, std::uint8_t*) {
    deregister();
    if (ranges.empty()) return true;
    // One CIE for the state at entry, one FDE per range describing the frame.
    std::vector<std::uint8_t>& eh = records_;
    const std::size_t cie = eh.size();
    u32(eh, 0);
    u32(eh, 0);            // CIE id
    eh.push_back(1);       // version
    eh.insert(eh.end(), {'z', 'R', 0});
    uleb(eh, 1);           // code alignment
    eh.push_back(0x78);    // data alignment -8
    eh.push_back(16);      // return address: rip
    uleb(eh, 1);
    eh.push_back(0x00);    // absolute 8-byte pointers
    eh.insert(eh.end(), {0x0C, 7, 8});  // CFA = rsp + 8
    eh.insert(eh.end(), {0x90, 1});     // rip at CFA - 8
    pad_entry(eh, cie);

    for (const FrameRange& range : ranges) {
        if (range.end <= range.begin) continue;
        const std::size_t fde = eh.size();
        u32(eh, 0);
        u32(eh, static_cast<std::uint32_t>(eh.size() - cie));  // back to the CIE
        u64(eh, reinterpret_cast<std::uint64_t>(code) + range.begin);
        u64(eh, range.end - range.begin);
        uleb(eh, 0);
        std::uint32_t cfa = 8;
        for (const PushedRegister& push : shape.pushes) {
            if (range.with_prologue) eh.push_back(static_cast<std::uint8_t>(0x40 | push.push_size));
            cfa += 8;
            eh.push_back(0x0E);  // def_cfa_offset
            uleb(eh, cfa);
            eh.push_back(static_cast<std::uint8_t>(0x80 | kDwarfNumber[push.number & 15]));
            uleb(eh, cfa / 8);
        }
        if (range.with_prologue) eh.push_back(0x40 | 4);
        eh.push_back(0x0E);
        uleb(eh, cfa + shape.stack_adjust);
        pad_entry(eh, fde);
    }
    u32(eh, 0);  // end of the list
    // The GNU runtime's unwinder takes the whole list of entries.
    __register_frame(eh.data());
    return true;
}

void UnwindInfo::deregister() {
    if (records_.empty()) return;
    __deregister_frame(records_.data());
    records_.clear();
}

}  // namespace Zovigen::jit
