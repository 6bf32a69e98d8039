/*
 * Runs guest command lists by dispatching each command through a handler table indexed by opcode.
 * Loading a microcode selects the table; the display-list walk then reads commands from RDRAM and
 * lets handlers move its cursor, while the raw RDP walk takes a bounded byte range whose command
 * lengths come from a table and whose last command may continue in the next range. Both walks
 * update the list address and counter on the State and bracket their work with its profiling
 * calls. A display list stopped by a guard can be reported with its recent control flow and a
 * one-time memory dump.
 */
#include "renderer/dl/display_list_processor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/private_file.h"
#include "renderer/dl/gbi_handlers.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

constexpr const char *DefaultDumpPath = "/tmp/vornak2-rdram-bad.bin";
// Set before the dump is written, so a failed write counts as the attempt too and is not retried
// until resetDumpFlag().
std::atomic<bool> dumpAttempted{false};
std::string &dumpPathOverride() {
    static std::string path;
    return path;
}

uintptr_t address(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

// With an override set, the returned pointer refers to the override string's storage and is good
// until the override is next changed.
const char *DisplayListProcessor::dumpPath() {
    return dumpPathOverride().empty() ? DefaultDumpPath : dumpPathOverride().c_str();
}

void DisplayListProcessor::resetDumpFlag() {
    dumpAttempted = false;
}

void DisplayListProcessor::setDumpPathForTesting(const char *path) {
    dumpPathOverride() = path != nullptr ? path : "";
}

DisplayListProcessor::DisplayListProcessor(State *state_) : state(state_) {
    extendedHandler = handleExtendedCommand;
    state->displayListProcessor = this;
}

// The pending draw call is submitted before the tables change, because it was built under the old
// microcode's state. With keepState that flush is skipped and the task variant of the reset runs
// in place of the load variant.
void DisplayListProcessor::loadUCode(uint32_t textAddress, uint32_t dataAddress, bool keepState) {
    if (!keepState) {
        state->submitDrawCall();
    }
    // Reduces both addresses to 24 bits and an 8-byte boundary, so 0x80123457 becomes 0x123450 and
    // aliases of one address compare equal below.
    textAddress &= 0xFFFFF8;
    dataAddress &= 0xFFFFF8;
    // The lookup is repeated just when either address differs from the last pair. The pair is
    // remembered even if no command set was found, so loading it again does not search again.
    if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        currentGBI = gbiManager.getGBIForUCode(state->rdram, textAddress, dataAddress);
        if (currentGBI != nullptr) {
            state->rsp->setGBI(currentGBI);
        }
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
    }
    // The reset runs on each load with a command set, including one that found the same microcode
    // already installed.
    if (currentGBI != nullptr) {
        GBIFunction reset = keepState ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
        if (reset != nullptr) {
            reset(state, nullptr);
        }
    }
}

// State of one walk. Apart from commandCount, which feeds the runaway guard, it serves the
// bad-list report and does not steer execution. The flow array is a ring of the last 64 recorded
// commands.
struct RunBookkeeping {
    DisplayListCommand *lastNonZero = nullptr;
    uint32_t lastW0 = 0;
    uint32_t lastW1 = 0;
    DisplayListCommand *zeroStart = nullptr;
    uint64_t zeroCount = 0;
    uint64_t commandCount = 0;
    uint64_t flowCount = 0;
    DisplayListFlowEntry flow[64];
};

// Handlers receive the cursor's address and may change it. Null ends the list normally, without a
// stop reason; otherwise the loop steps one command forward afterwards, so a handler that jumps
// must leave the cursor one command before its target.
void DisplayListProcessor::runDisplayList(uint32_t startAddress, DisplayListCommand *first) {
    state->startProfiling();
    state->currentDisplayListAddress = startAddress;
    state->displayListCounter++;
    state->beginListWork();
    state->detectFramebufferWrites();

    RunBookkeeping run;
    const uintptr_t windowStart = address(state->rdram.base());
    const uintptr_t windowEnd = windowStart + state->displayListWindow();
    DisplayListCommand *cursor = first;
    const char *stopReason = nullptr;
    while (cursor != nullptr) {
        const uintptr_t at = address(cursor);
        // The order of the tests matters: the subtraction is reached once the cursor is known not
        // to lie past the end, so it cannot wrap. It rejects a command that starts inside the
        // window but does not fit in it whole.
        if (at < windowStart || at > windowEnd || windowEnd - at < sizeof(DisplayListCommand)) {
            stopReason = "address";
            break;
        }
        if (run.commandCount >= RunawayLimit) {
            stopReason = "runaway";
            break;
        }
        DisplayListCommand *const command = cursor;
        const uint32_t w0 = command->w0;
        const uint32_t w1 = command->w1;
        if (w0 == 0 && w1 == 0) {
            // Tracks the current run of all-zero commands. If a list strays into cleared memory,
            // the report shows where the zeros began, how many were walked and the last real
            // command before them.
            if (run.zeroCount == 0) {
                run.zeroStart = command;
            }
            run.zeroCount++;
        } else {
            run.zeroStart = nullptr;
            run.zeroCount = 0;
            run.lastNonZero = command;
            run.lastW0 = w0;
            run.lastW1 = w1;
        }
        const size_t depthBefore = state->returnStack.size();
        const uint32_t opcode = w0 >> 24;
        // A zero extendedOpcode switches the extension off; otherwise it takes precedence over the
        // microcode's table. An opcode without a handler is stepped over but still counts towards
        // the runaway limit.
        if (extendedOpcode != 0 && extendedOpcode == opcode) {
            extendedHandler(state, &cursor);
        } else if (currentGBI != nullptr && currentGBI->table[opcode] != nullptr) {
            currentGBI->table[opcode](state, &cursor);
        }
        // Recorded before the null test below, so the command that ended the list is in the ring
        // as well. Opcodes 0xDE and 0xDF are kept even if the cursor did not move.
        if (cursor != command || opcode == 0xDE || opcode == 0xDF) {
            DisplayListFlowEntry &e = run.flow[run.flowCount % 64];
            e = {command, cursor, w0, w1, depthBefore, state->returnStack.size()};
            run.flowCount++;
        }
        if (cursor == nullptr) {
            break;
        }
        cursor++;
        run.commandCount++;
    }

    if (stopReason != nullptr && badListReports()) {
        const uint32_t *seg = state->rsp->segments;
        std::fprintf(stderr,
                     "[zaph:bad-dl] reason=%s start=%08X dl=%p commands=%llu last_nonzero=%p/%08X:%08X zero_start=%p "
                     "zero_count=%llu returns=%zu segments=%08X,%08X,%08X,%08X half1=%08X\n",
                     stopReason, startAddress, static_cast<void *>(cursor),
                     static_cast<unsigned long long>(run.commandCount), static_cast<void *>(run.lastNonZero), run.lastW0,
                     run.lastW1, static_cast<void *>(run.zeroStart), static_cast<unsigned long long>(run.zeroCount),
                     state->returnStack.size(), seg[0], seg[1], seg[2], seg[3], state->half1);
        // Prints the oldest surviving entry first. After 70 recorded commands begin is 6, and
        // entries 6 to 69 are read, with 64 to 69 sitting in slots 0 to 5.
        const uint64_t begin = run.flowCount > 64 ? run.flowCount - 64 : 0;
        for (uint64_t i = begin; i < run.flowCount; i++) {
            const DisplayListFlowEntry &e = run.flow[i % 64];
            std::fprintf(stderr, "[zaph:dl-flow] #%llu command=%p/%08X:%08X result=%p returns=%zu->%zu\n",
                         static_cast<unsigned long long>(i), static_cast<void *>(e.command), e.w0, e.w1,
                         static_cast<void *>(e.result), e.depthBefore, e.depthAfter);
        }
        if (!dumpAttempted.exchange(true)) {
            const size_t bytes = std::min<size_t>(DumpBytes, state->rdram.size());
            // The dump goes to a shared folder: create it exclusively and privately, and leave
            // anything already there alone.
            if (platform::write_new_private_file(dumpPath(), state->rdram.base(), bytes)) {
                std::fprintf(stderr, "[zaph:bad-dl] dumped %u bytes to %s\n", static_cast<unsigned>(bytes), dumpPath());
            }
        }
    }
    state->endProfiling();
}

// Runs the commands in [first, end). A command cut off by the end is stored in the RDP's pending
// buffer and completed by the next call, so consecutive ranges must arrive in stream order.
void DisplayListProcessor::runRDPCommands(uint32_t startAddress, DisplayListCommand *first, DisplayListCommand *end) {
    state->startProfiling();
    state->currentDisplayListAddress = startAddress;
    state->displayListCounter++;
    state->beginListWork();
    state->detectFramebufferWrites();

    RDP &rdp = *state->rdp;
    GBI *gbi = rdp.rdpCommandGBI;
    // The range must lie inside the display-list window.
    const uintptr_t windowStart = address(state->rdram.base());
    const uintptr_t windowEnd = windowStart + state->displayListWindow();
    uintptr_t from = address(first);
    uintptr_t to = address(end);
    // Clamping keeps the part of a range that lies inside the window and collapses one wholly
    // outside to nothing. Null is tested on the original pointers, because a clamped null would
    // look like the window start.
    from = std::clamp(from, windowStart, windowEnd);
    to = std::clamp(to, windowStart, windowEnd);
    if (first == nullptr || end == nullptr || from >= to) {
        state->endProfiling();
        return;
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(from);
    // Carry-over: complete the command the previous range ended inside. A tail shorter than the
    // command's first word learns the command's length once that word is complete.
    while (rdp.pendingMissing != 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uintptr_t>(rdp.pendingMissing, to - from));
        std::memcpy(rdp.pendingCommand + rdp.pendingFilled, bytes, n);
        bytes += n;
        from += n;
        rdp.pendingFilled += n;
        rdp.pendingMissing -= n;
        // The range is used up and the command is still short; the buffer and its counters stay as
        // they are for the next call.
        if (rdp.pendingMissing != 0) {
            state->endProfiling();
            return;
        }
        DisplayListCommand *buffered = reinterpret_cast<DisplayListCommand *>(rdp.pendingCommand);
        const uint32_t op = (buffered->w0 >> 24) & 0x3F;
        // Lengths count 8-byte units: a command of length 2 totals 16 bytes, so with 8 held
        // another 8 are requested and the loop goes round again.
        const uint32_t total = rdp.commandLengths[op] * 8;
        if (rdp.pendingFilled < total) {
            rdp.pendingMissing = total - rdp.pendingFilled;
            continue;
        }
        rdp.pendingFilled = 0;
        if (gbi != nullptr && gbi->table[op] != nullptr) {
            DisplayListCommand *copy = buffered;
            gbi->table[op](state, &copy);
        }
    }
    DisplayListCommand *cursor = reinterpret_cast<DisplayListCommand *>(bytes);
    while (cursor != nullptr && address(cursor) < to) {
        if (to - address(cursor) < sizeof(uint32_t)) {
            // Fewer bytes than the opcode's word: keep them for the next range.
            const uint32_t tail = static_cast<uint32_t>(to - address(cursor));
            std::memcpy(rdp.pendingCommand, cursor, tail);
            rdp.pendingFilled = tail;
            rdp.pendingMissing = sizeof(DisplayListCommand) - tail;
            break;
        }
        const uint32_t op = (cursor->w0 >> 24) & 0x3F;
        uint32_t length;
        if (extendedOpcode != 0 && extendedOpcode == op) {
            extendedHandler(state, &cursor);
            length = 1;
            if (cursor == nullptr) {
                break;
            }
        } else {
            length = rdp.commandLengths[op];
            const uintptr_t remaining = to - address(cursor);
            if (uintptr_t(length) * 8 > remaining) {
                std::memcpy(rdp.pendingCommand, cursor, remaining);
                rdp.pendingFilled = static_cast<uint32_t>(remaining);
                rdp.pendingMissing = length * 8 - rdp.pendingFilled;
                break;
            }
            if (gbi != nullptr && gbi->table[op] != nullptr) {
                // The handler gets a copy of the cursor, since the advance here comes from the
                // length table. The extended handler above moves the real cursor and is followed
                // by a step of one.
                DisplayListCommand *copy = cursor;
                gbi->table[op](state, &copy);
            }
        }
        cursor += length;
        if (address(cursor) < windowStart || address(cursor) >= to) {
            break;
        }
    }
    state->endProfiling();
}

} // namespace Zaph
