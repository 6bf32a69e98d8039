/*
 * Writes the guest's RAM to a quick save file and copies it back over the running game, leaving in
 * place the threads and queues the guest OS has live at that moment. Saving snapshots two RAM
 * ranges, hashes the copy and writes it behind a small header. Loading checks the whole file,
 * gathers the live OS blocks out of current RAM, overwrites both ranges and then puts those blocks
 * back; the order matters because the overwrite destroys what is gathered. One mutex covers both
 * operations and the large static buffers they reuse.
 */
#include "shell/program/quick_save.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <xxhash.h>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/base/safe_file.h"
#include "platform/open_beneath.h"
#include "platform/paths.h"
#include "quelvo/src/guest_registries.h"
#include "shell/program/debug_overlay.h"

namespace zovi::shell {
namespace fs = std::filesystem;

namespace {

// An address in this segment becomes an rdram offset by subtraction: 0x80001000 is byte 0x1000.
// The kept range spans 0x800000 bytes, the same as kLowBlockSize, so a kept block always falls
// inside the low block.
constexpr std::uint32_t kKseg0 = 0x80000000u;
constexpr std::uint32_t kKseg0End = 0x80800000u;  // first address past the kept range
constexpr std::uint32_t kThreadRecordBytes = 48;
constexpr std::uint32_t kQueueRecordBytes = 24;

std::mutex quick_save_mutex;

bool in_kseg0_ram(std::uint32_t address) { return address >= kKseg0 && address < kKseg0End; }

void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
}

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

}  // namespace

// Errors count as absence, since the error_code overloads do not throw. When neither file exists
// the first path is returned, so a new save goes under the working folder.
fs::path quick_save_path() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    const fs::path first = here / "saves" / "quick.vksav";
    const fs::path second = here.parent_path() / "saves" / "quick.vksav";
    if (fs::exists(first, ec)) return first;
    if (fs::exists(second, ec)) return second;
    return first;
}

// Copies the bytes at once, so they outlive a later overwrite of rdram. A range that is empty or
// not wholly inside the kept range is dropped without a word, which lets callers pass addresses
// read from guest memory. Only an exact repeat of address and length is skipped; overlapping
// blocks are both kept.
void keep_guest_block(std::vector<KeptBlock>& blocks, const std::uint8_t* rdram, std::uint32_t address,
                      std::uint32_t length) {
    if (!in_kseg0_ram(address) || length == 0) return;
    // The sum is 64-bit because a garbage length could wrap in 32. At 0x807FFFF0 a length of 16
    // ends exactly at 0x80800000 and passes; 17 is dropped.
    if (std::uint64_t{address} + length > kKseg0End) return;
    for (const KeptBlock& b : blocks)
        if (b.address == address && b.length == length) return;
    const std::uint8_t* from = rdram + (address - kKseg0);
    blocks.push_back({address, length, std::vector<std::uint8_t>(from, from + length)});
}

// Starts from the thread and queue registries and follows pointers in the guest's records to
// stacks and message buffers. It must run while rdram still holds the running game, as both the
// records and the copied bytes come from there.
std::vector<KeptBlock> collect_live_os_blocks(const std::uint8_t* rdram) {
    quelvo::GuestThreadRecord threads[quelvo::kMaxRecordedThreads];
    quelvo::GuestQueueRecord queues[quelvo::kMaxRecordedQueues];
    std::size_t thread_count = 0, queue_count = 0;
    quelvo::snapshot_thread_registry(threads, &thread_count, quelvo::kMaxRecordedThreads);
    quelvo::snapshot_queue_registry(queues, &queue_count, quelvo::kMaxRecordedQueues);

    std::vector<KeptBlock> blocks;
    std::vector<std::uint32_t> tops;
    for (std::size_t i = 0; i < thread_count; ++i) {
        const std::uint32_t t = threads[i].address;
        if (!in_kseg0_ram(t) || std::uint64_t{t} + kThreadRecordBytes > kKseg0End) continue;
        keep_guest_block(blocks, rdram, t, kThreadRecordBytes);
        const std::uint32_t saved_sp = guest::read_u32_at(rdram, t - kKseg0 + 0x28);
        std::uint32_t top = threads[i].stack_top;
        // The block reaches downwards from its top, so a registered top below the saved stack
        // pointer is raised to that pointer.
        if (in_kseg0_ram(saved_sp) && top < saved_sp) top = saved_sp;
        if (in_kseg0_ram(top)) tops.push_back(top);
    }
    std::sort(tops.begin(), tops.end());
    for (std::size_t k = 0; k < tops.size(); ++k) {
        std::uint32_t length = 2048;
        if (k > 0) {
            const std::uint32_t distance = tops[k] - tops[k - 1];
            if (distance < 64) continue;
            // A stack keeps at most 2048 bytes and does not reach past the top sorted before it.
            // Tops 0x80100000 and 0x80100400 are 1024 apart, so the upper block starts at
            // 0x80100000; with 4096 between them the length stays 2048.
            length = distance > 2047 ? 2048 : distance;
        }
        const std::uint32_t bottom = tops[k] - length;
        // For the lowest stack the subtraction can land below 0x80000000; that block is left out.
        if (in_kseg0_ram(bottom)) keep_guest_block(blocks, rdram, bottom, length);
    }
    for (std::size_t i = 0; i < queue_count; ++i) {
        const std::uint32_t q = queues[i].address;
        if (!in_kseg0_ram(q) || std::uint64_t{q} + kQueueRecordBytes > kKseg0End) continue;
        keep_guest_block(blocks, rdram, q, kQueueRecordBytes);
        const std::uint32_t buffer = guest::read_u32_at(rdram, q - kKseg0 + 0x14);
        std::uint32_t count = guest::read_u32_at(rdram, q - kKseg0 + 0x10);
        // A count of 0 falls back to the registry's capacity; if that is 0 too, keep_guest_block
        // drops the empty range.
        if (count == 0) count = queues[i].capacity;
        // Four bytes per entry, capped at 256 entries: a count of 8 gives 32 bytes, 1000 gives
        // 1024. The 64-bit product makes a huge count hit the cap instead of wrapping to a small
        // length.
        const std::uint64_t length = std::min<std::uint64_t>(std::uint64_t{count} * 4, 1024);
        keep_guest_block(blocks, rdram, buffer, static_cast<std::uint32_t>(length));
    }
    std::fprintf(stderr, "[save] live OS keep %zu threads %zu queues %zu blocks\n", thread_count, queue_count,
                 blocks.size());
    return blocks;
}

void quick_save(std::uint8_t* rdram) {
    std::lock_guard lock(quick_save_mutex);
    const fs::path path = quick_save_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);

    // The new save is written aside and replaces the old one only when complete, so a failed write
    // keeps the previous quick save; what was written aside then goes.
    std::ofstream out = zovi::open_output_file_with_backup(path, std::ios::binary);
    if (!out.good()) {
        zovi::abandon_output_file_with_backup(path);
        post_overlay_message("F5 falhou: nao deu para criar saves/quick.vksav");
        return;
    }
    // Other threads may still touch guest memory: the blocks are copied once, and the copy is
    // what is hashed and written.
    static std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[std::size_t{kLowBlockSize} + kHighBlockSize]);
    // The two ranges are packed back to back, 13 MiB in all; guest bytes 0x800000-0xAFFFFF between
    // them are not saved, and a load leaves them as they are.
    std::memcpy(body.get(), rdram, kLowBlockSize);
    std::memcpy(body.get() + kLowBlockSize, rdram + kHighBlockOffset, kHighBlockSize);
    const std::uint64_t digest = XXH3_64bits(body.get(), std::size_t{kLowBlockSize} + kHighBlockSize);
    std::uint8_t header[kQuickSaveHeaderSize];
    put_u32(header + 0, kQuickSaveMagic);
    put_u32(header + 4, kQuickSaveVersion);
    put_u32(header + 8, kLowBlockSize);
    put_u32(header + 12, kHighBlockSize);
    put_u32(header + 16, static_cast<std::uint32_t>(::getpid()));
    put_u32(header + 20, static_cast<std::uint32_t>(digest));
    put_u32(header + 24, static_cast<std::uint32_t>(digest >> 32));
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(body.get()), std::streamsize{kLowBlockSize} + kHighBlockSize);
    // Closing flushes the last buffered bytes, so a full disk may show only here; the stream is
    // checked after it and before the new file replaces the old.
    out.close();
    if (out.fail() || !zovi::finalize_output_file_with_backup(path)) {
        zovi::abandon_output_file_with_backup(path);
        // A finalising that failed after its rename leaves the new content as P.temp.
        const fs::path temp = zovi::append_to_path(path, ".temp");
        if (fs::is_regular_file(fs::symlink_status(temp, ec))) fs::remove(temp, ec);
        post_overlay_message("F5 falhou ao escrever o save");
        return;
    }
    char message[160];
    std::snprintf(message, sizeof message, "F5 gravou %s \xE2\x80\x94 F7 ou 7 carrega", path_text(path).c_str());
    post_overlay_message(message);
}

namespace {

enum class SaveCheck { Ok, Missing, Invalid, Short };

struct SaveImage {
    const std::uint8_t* blocks = nullptr;  // low block, then high block
    bool same_process = false;
};

// Reads one save file whole into the buffer (one byte more than a save can hold, so that trailing
// bytes show) and checks its header, its length and, from version 3, its hash. Anything but a
// regular file (a folder, a pipe) is missing; nothing blocks.
SaveCheck read_save(const fs::path& path, std::uint8_t* buffer, SaveImage& image, std::string& reason) {
    const platform::BeneathFolder folder(path.parent_path());
    std::size_t count = 0;
    const platform::BeneathEntry entry =
        folder.is_open() ? folder.read(path.filename(), buffer, kQuickSaveFileSize + 1, count) : platform::BeneathEntry{};
    if (entry.outcome != platform::Beneath::found || !entry.regular_file) {
        reason = "no file";
        return SaveCheck::Missing;
    }
    // These four words are common to all versions. The count is tested first so that only bytes
    // really read are looked at.
    if (count < 16 || get_u32(buffer) != kQuickSaveMagic || get_u32(buffer + 8) != kLowBlockSize ||
        get_u32(buffer + 12) != kHighBlockSize) {
        reason = "not a quick save";
        return SaveCheck::Invalid;
    }
    const std::uint32_t version = get_u32(buffer + 4);
    const std::size_t header = version == 1 ? 16 : version == 2 ? 20 : version == 3 ? kQuickSaveHeaderSize : 0;
    if (header == 0 || count < header) {
        reason = "an unknown version or a short header";
        return SaveCheck::Invalid;
    }
    const std::size_t expected = header + kLowBlockSize + kHighBlockSize;
    if (count < expected) {
        reason = "shorter than its header says";
        return SaveCheck::Short;
    }
    if (count > expected) {
        reason = "longer than its header says";
        return SaveCheck::Invalid;
    }
    image.blocks = buffer + header;
    if (version == 3) {
        const std::uint64_t stored = std::uint64_t{get_u32(buffer + 20)} | std::uint64_t{get_u32(buffer + 24)} << 32;
        if (XXH3_64bits(image.blocks, std::size_t{kLowBlockSize} + kHighBlockSize) != stored) {
            reason = "its blocks do not match their hash";
            return SaveCheck::Invalid;
        }
    }
    // In version 1 offset 16 already holds RAM, so the version is tested before the id.
    image.same_process = version >= 2 && get_u32(buffer + 16) == static_cast<std::uint32_t>(::getpid());
    return SaveCheck::Ok;
}

}  // namespace

void quick_load(std::uint8_t* rdram) {
    std::lock_guard lock(quick_save_mutex);
    fs::path path = quick_save_path();
    // The whole file is read and checked first: a bad one leaves the running game untouched. The
    // buffer is kept for the next load (its pages are then already there).
    static std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kQuickSaveFileSize + 1]);
    SaveImage image;
    std::string reason;
    SaveCheck check = read_save(path, buffer.get(), image, reason);
    if (check != SaveCheck::Ok) {
        const fs::path backup = zovi::append_to_path(path, ".bak");
        SaveImage kept;
        std::string backup_reason;
        // The backup is read over the failed save in the same buffer, so image may be used only
        // once a check is Ok. The reason for the main save's failure is kept for the messages
        // below.
        if (read_save(backup, buffer.get(), kept, backup_reason) == SaveCheck::Ok) {
            std::fprintf(stderr, "[save] F7: %s: %s; its backup is loaded\n", path_text(path).c_str(), reason.c_str());
            image = kept;
            path = backup;
            check = SaveCheck::Ok;
        }
    }
    if (check == SaveCheck::Missing) {
        post_overlay_message("F7: nenhum save. Chega em Ulvana e aperta F5");
        std::fprintf(stderr, "[save] F7: no file at %s\n", path_text(path).c_str());
        return;
    }
    if (check != SaveCheck::Ok) {
        post_overlay_message(check == SaveCheck::Short ? "F7 falhou ao ler o save" : "F7: save invalido");
        std::fprintf(stderr, "[save] F7: %s: %s\n", path_text(path).c_str(), reason.c_str());
        return;
    }
    // Gathered before either copy: afterwards the records in RAM would be the save's, not the live
    // ones.
    std::vector<KeptBlock> blocks = collect_live_os_blocks(rdram);
    if (blocks.empty()) {
        post_overlay_message("F7 abortado: sem threads OS vivas para recoser");
        return;
    }
    std::memcpy(rdram, image.blocks, kLowBlockSize);
    std::memcpy(rdram + kHighBlockOffset, image.blocks + kLowBlockSize, kHighBlockSize);
    // Comes last so that the live records win over the saved ones.
    for (const KeptBlock& b : blocks) std::memcpy(rdram + (b.address - 0x80000000u), b.bytes.data(), b.length);
    char message[200];
    std::snprintf(message, sizeof message, "F7 carregou %s (%s, %zu blocos OS)", path_text(path).c_str(),
                  image.same_process ? "mesmo processo" : "outra sessao", blocks.size());
    post_overlay_message(message);
    std::fprintf(stderr, "[save] %s\n", message);
}

}  // namespace zovi::shell
