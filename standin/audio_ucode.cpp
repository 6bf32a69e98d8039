/*
 * Interprets a list of eight-byte audio commands on emulated signal processor memory. The list is
 * fetched from guest RAM in chunks, and its commands set segment bases and buffer positions, move
 * samples in and out, and mix one buffer into another. Buffer settings and segments persist
 * between commands, so a buffers command must precede the loads, saves and mixes that rely on it.
 */
#include "standin/audio_ucode.h"

#include <cstdio>

#include "libzovi/src/base/rsp_vector.h"

namespace {

constexpr std::uint32_t kListDmem = 0xE00;   // where the command list is fetched to
constexpr std::uint32_t kListChunk = 0x100;  // bytes fetched at a time
constexpr std::uint32_t kScratch = 0xF40;    // gain constants

}  // namespace

RspExitReason aspMain(std::uint8_t* rdram, std::uint32_t) {
    RspVectorState st{};
    std::uint32_t list = rsp_dmem_read_u32(0xFF0, 0);
    std::uint32_t remaining = rsp_dmem_read_u32(0xFF4, 0);
    std::uint32_t segments[16] = {};
    std::uint32_t dmem_in = 0, dmem_out = 0, count = 0;

    while (remaining >= 8) {
        // Only whole commands are fetched: 0x10C bytes give chunks of 0x100 and 8, and the last 4
        // are ignored.
        const std::uint32_t chunk = remaining < kListChunk ? remaining & ~7u : kListChunk;
        // Transfer lengths are passed as the byte count minus one.
        rsp_dma_rdram_to_dmem(rdram, kListDmem, list, chunk - 1);
        for (std::uint32_t pos = 0; pos < chunk; pos += 8) {
            const std::uint32_t w0 = rsp_dmem_read_u32(kListDmem, pos);
            const std::uint32_t w1 = rsp_dmem_read_u32(kListDmem, pos + 4);
            // With segment 3 at 0x200000, the word 0x03000040 gives 0x200040.
            const std::uint32_t address = segments[(w1 >> 24) & 0xFu] + (w1 & 0xFFFFFFu);
            switch (w0 >> 24) {
                case standin::kAudioEnd: return kRspExitFinished;
                case standin::kAudioSegment: segments[(w1 >> 24) & 0xFu] = w1 & 0xFFFFFFu; break;
                case standin::kAudioBuffers:
                    dmem_in = w0 & 0xFFFFu;
                    dmem_out = w1 >> 16;
                    count = w1 & 0xFFFFu;
                    break;
                case standin::kAudioLoad:
                    // A count of zero would wrap to a huge length when one is subtracted.
                    if (count != 0) rsp_dma_rdram_to_dmem(rdram, dmem_in, address, count - 1);
                    break;
                case standin::kAudioSave:
                    if (count != 0) rsp_dma_dmem_to_rdram(rdram, dmem_out, address, count - 1);
                    break;
                case standin::kAudioMix: {
                    rsp_dmem_write_u16(kScratch, 0, w0 & 0xFFFFu);
                    // 0x7FFF is the largest positive fraction, just under 1, and keeps the
                    // output's existing level.
                    rsp_dmem_write_u16(kScratch, 2, 0x7FFF);
                    const std::uint32_t scratch = kScratch;
                    rsp_load_short(&st, st.vpr[1].lane[0], scratch, 0);
                    rsp_load_short(&st, st.vpr[2].lane[7], scratch, 1);
                    // Works on eight samples at a time, so a count of 0x14 handles 32 bytes.
                    for (std::uint32_t off = 0; off < count; off += 16) {
                        const std::uint32_t in = dmem_in + off, out = dmem_out + off;
                        rsp_load_quad(&st, st.vpr[3], in, 0);
                        rsp_load_quad(&st, st.vpr[4], out, 0);
                        // The multiply starts the accumulator and the next step adds to it, so
                        // their order matters. With gain 0x4000, input 1000 and output 200 give
                        // 700.
                        rsp_mul_fraction_lane0(&st, st.vpr[5], st.vpr[3], st.vpr[1]);
                        rsp_mac_fraction_lane7(&st, st.vpr[6], st.vpr[4], st.vpr[2]);
                        rsp_store_quad(&st, st.vpr[6], out, 0);
                    }
                    break;
                }
                default:
                    std::printf("Unhandled jump target 0x%04X in microcode aspMain, coming from [%s:%d]\n", w0 >> 24,
                                "audio_ucode.cpp", __LINE__);
                    return kRspExitUnhandledJumpTarget;
            }
        }
        list += chunk;
        remaining -= chunk;
    }
    return kRspExitFinished;
}
