// A present queue of four entries for the interpreter's tests: it records what the screen update
// asks of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/dl/present_entry.h"

namespace ZaphTest {

// A ring whose cursor wraps by masking with 3, so the entry count has to stay at four unless the
// masks change with it.
struct FakePresent : Zaph::PresentLink {
    Zaph::PresentEntry entries[4];
    uint32_t writeCursor = 0;
    uint32_t advances = 0;
    // Not owned. While it is null, note() records nothing.
    std::vector<std::string> *log = nullptr;

    void note(const std::string &what) {
        if (log != nullptr) {
            log->push_back(what);
        }
    }
    // Any index is accepted and wrapped: 5 reaches entry 1.
    Zaph::PresentEntry &entryAt(uint32_t index) override { return entries[index & 3]; }
    uint32_t writeIndex() override { return writeCursor; }
    Zaph::PresentEntry &beginEntry() override {
        // Clears just these two members; the rest of the entry keeps what its last use left there.
        Zaph::PresentEntry &entry = entryAt(writeCursor);
        entry.framebufferOperations.clear();
        entry.ramBytes.clear();
        return entry;
    }
    // Before the first advance this answers 3, although nothing has been written there.
    uint32_t lastWrittenIndex() override { return writeCursor == 0 ? 3 : writeCursor - 1; }
    void advanceWriteCursor() override {
        writeCursor = (writeCursor + 1) & 3;
        advances++;
        note("advance");
    }
    void repeatLastPresent() override { note("repeatLastPresent"); }
    void waitForPresentId(uint64_t id) override { note("waitForPresentId " + std::to_string(id)); }
    void waitForIdle() override { note("present.waitForIdle"); }
    bool presentFromRAM() const override { return false; }
};

}  // namespace ZaphTest
