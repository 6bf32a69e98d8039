#include "libzovi/src/runtime/saves.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/base/safe_file.h"
#include "libzovi/src/errors/errors.h"
#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/paths.h"

namespace zovi {
namespace fs = std::filesystem;

namespace {

struct Saves {
    std::mutex save_mutex;  // held while the buffer is read into or written out
    std::vector<std::uint8_t> buffer;
    std::mutex path_mutex;
    fs::path path;

    moodycamel::LightweightSemaphore write_requests{0, 10000};
    moodycamel::LightweightSemaphore change_request{0, 10000};
    moodycamel::LightweightSemaphore change_done{0, 10000};
    // Whether a writer runs to answer a change request; changed and read under handshake_mutex.
    std::mutex handshake_mutex;
    bool writer_running = false;
    std::thread writer;
    std::atomic<std::uint32_t> write_cycles{0};
};

Saves& saves() {
    static Saves* s = new Saves();
    return *s;
}

constexpr std::int64_t kGatherWaitMicroseconds = 10000;
constexpr int kMaxRequestsPerWrite = 129;

// A single path component that stays where it is joined: not empty, not "." or "..", no separator.
bool plain_component(const std::string& text) {
    if (text.empty() || text == "." || text == "..") return false;
    if (text.find_first_of("/\\:") != std::string::npos) return false;
    if (text.find('\0') != std::string::npos) return false;
    return true;
}

bool lies_under(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto [fe, pe] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return fe == f.end() && pe != p.end();
}

void write_buffer() {
    Saves& s = saves();
    const fs::path path = get_save_file_path();
    bool ok;
    {
        std::lock_guard lock(s.save_mutex);
        ok = write_file_with_backup(
            path, std::string_view(reinterpret_cast<const char*>(s.buffer.data()), s.buffer.size()), std::ios::binary);
    }
    if (!ok) {
        show_error_message(
            "Failed to write to the save file. Check your file permissions and whether the save folder has been "
            "moved to Dropbox or similar, as this can cause issues.");
    }
    s.write_cycles.fetch_add(1);
}

}  // namespace

std::size_t save_size(SaveType type) {
    switch (type) {
        case SaveType::None: return 0;
        case SaveType::Eep4k: return 512;
        case SaveType::Eep16k: return 2048;
        case SaveType::Sram: return 0x8000;
        case SaveType::Flashram:
        case SaveType::AllowAll: return 0x20000;
    }
    return 0;
}

void init_saves(std::uint8_t* /*rdram*/) {
    Saves& s = saves();
    set_save_file_path("", get_current_game_id());
    {
        std::lock_guard lock(s.save_mutex);
        s.buffer.assign(save_size(get_save_type()), 0);
    }
    read_save_file();
    if (s.writer.joinable()) std::terminate();  // a game starts at most once per process
    {
        std::lock_guard lock(s.handshake_mutex);
        s.writer_running = true;
    }
    s.writer = std::thread(save_write_thread_func);
}

bool set_save_file_path(const std::string& subfolder, const std::string& name) {
    if (!plain_component(name) || (!subfolder.empty() && !plain_component(subfolder))) return false;
    const fs::path saves_folder = get_app_folder_path() / "saves";
    fs::path path = saves_folder;
    if (!subfolder.empty()) path /= platform::path_from_utf8(subfolder);
    path /= platform::path_from_utf8(name + ".bin");
    if (!lies_under(path, saves_folder)) return false;
    Saves& s = saves();
    std::lock_guard lock(s.path_mutex);
    s.path = std::move(path);
    return true;
}

fs::path get_save_file_path() {
    Saves& s = saves();
    std::lock_guard lock(s.path_mutex);
    return s.path;
}

void read_save_file() {
    Saves& s = saves();
    const fs::path path = get_save_file_path();
    fs::create_directories(path.parent_path());
    std::size_t size;
    {
        std::lock_guard lock(s.save_mutex);
        size = s.buffer.size();
    }
    // A file shorter than the save memory (emptied or cut short by a crash) is not the save while
    // its backup is whole; a longer one gives its first bytes.
    KeptFileReader reader;
    reader.tag = "[save]";
    reader.limit = size;
    reader.without_content = "the save starts empty";
    reader.check = [size](const std::string& content, bool) -> ContentVerdict {
        if (content.size() >= size) return {ContentFit::whole, {}};
        if (content.empty()) return {ContentFit::refused, "empty"};
        return {ContentFit::partial, "shorter than the save: " + std::to_string(content.size()) + " of " +
                                         std::to_string(size) + " bytes"};
    };
    const KeptFileRead read = read_file_with_backup(path, reader);
    std::lock_guard lock(s.save_mutex);
    // Zero first, so that a file shorter than the buffer leaves no bytes of a previous save behind.
    std::fill(s.buffer.begin(), s.buffer.end(), 0);
    std::copy_n(read.content.begin(), std::min(read.content.size(), s.buffer.size()), s.buffer.begin());
}

bool change_save_file(const std::string& subfolder, const std::string& name) {
    Saves& s = saves();
    if (!plain_component(name) || (!subfolder.empty() && !plain_component(subfolder))) {
        std::printf("[save] refused save file name \"%s\" in \"%s\": not a plain file name\n", name.c_str(),
                    subfolder.c_str());
        return false;
    }
    bool ask_writer;
    {
        std::lock_guard lock(s.handshake_mutex);
        ask_writer = s.writer_running;
        if (ask_writer) s.change_request.signal();
    }
    // The writer answers at the end of its cycle, so a write gathered before the switch goes to
    // the old file. With no writer there is nothing to wait for.
    if (ask_writer) s.change_done.wait();
    set_save_file_path(subfolder, name);
    read_save_file();
    return true;
}

void save_write_thread_func() {
    Saves& s = saves();
    while (!exit_requested()) {
        int taken = 0;
        while (taken < kMaxRequestsPerWrite && s.write_requests.wait(kGatherWaitMicroseconds)) ++taken;
        if (taken > 0) write_buffer();
        if (s.change_request.tryWait()) s.change_done.signal();
    }
    // Requests made after the last cycle began would be lost with the process: one last write.
    int pending = 0;
    while (s.write_requests.tryWait()) ++pending;
    if (pending > 0) write_buffer();
    std::lock_guard lock(s.handshake_mutex);
    s.writer_running = false;
    // Answer a switch asked for after the last cycle, so that its caller does not wait forever.
    while (s.change_request.tryWait()) s.change_done.signal();
}

void join_save_thread() {
    Saves& s = saves();
    if (!s.writer.joinable()) return;
    s.writer.join();
    s.writer = std::thread();
}

void write_save_data(std::size_t offset, std::span<const std::uint8_t> bytes) {
    Saves& s = saves();
    {
        std::lock_guard lock(s.save_mutex);
        if (offset < s.buffer.size()) {
            const std::size_t n = std::min(bytes.size(), s.buffer.size() - offset);
            std::copy_n(bytes.begin(), n, s.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }
    request_save_write();
}

void request_save_write() { saves().write_requests.signal(); }

std::vector<std::uint8_t> copy_save_buffer() {
    Saves& s = saves();
    std::lock_guard lock(s.save_mutex);
    return s.buffer;
}

std::uint32_t save_write_cycles() { return saves().write_cycles.load(); }

}  // namespace zovi
