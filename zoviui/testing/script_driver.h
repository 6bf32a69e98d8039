// Drives the UI host from a script of steps, one per line: real X input through XTest ("key
// Down", "type abc", "click toggle", "drag from to": press on one element, move onto another in
// steps, release), a virtual game controller made in the host ("pad a"),
// SDL events ("quit"), the game-status word ("status started"), frame waits ("wait 3"),
// screenshots ("shot name") and checks of named values ("expect toggle on"). Lines starting
// with '#' are comments. Before each input step the window is raised and given the focus, and
// each key, click and pointer move waits until SDL has made its events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zoviui/testing/ui_host.h"
#include "zoviui/src/core/ui_element.h"

namespace zoviui {

class ScriptDriver {
public:
    struct Step {
        int line = 0;
        std::string text;
        bool ok = true;
        std::string message;  // why it failed, or the screenshot's path
    };
    using Query = std::function<std::string(const std::string& name)>;
    using Lookup = std::function<Element*(const std::string& name)>;

    ScriptDriver(UiHost& host, Query query, Lookup lookup, std::string shots_dir);
    ~ScriptDriver();
    // Moves the pointer to the screen's far corner, outside the window, so that no mouse motion
    // takes the UI out of keyboard mode before a script moves it. Call before the window opens.
    static void park_pointer();
    // Runs every step of the file; a failed check is recorded and the script goes on.
    std::vector<Step> run_file(const std::string& path);
    std::vector<Step> run_lines(const std::vector<std::string>& lines);

private:
    bool run_step(const std::string& verb, const std::string& argument, Step& step);
    static int watch(void* self, SDL_Event* event);
    bool pump_until(const std::function<bool()>& done, int milliseconds);
    bool take_focus(std::string& message);
    bool send_and_confirm(const std::function<void()>& send, const std::atomic<std::uint64_t>& seen,
                          const std::string& what, std::string& message);
    bool move_pointer(int x, int y, std::string& message);
    bool key(const std::string& keysym, std::string& message);
    bool click(const std::string& name, std::string& message);
    bool centre_of(const std::string& name, int& x, int& y, std::string& message);
    bool drag(const std::string& from, const std::string& to, std::string& message);
    bool pad(const std::string& button, std::string& message);

    UiHost& host_;
    Query query_;
    Lookup lookup_;
    std::string shots_dir_;
    void* display_ = nullptr;  // the X display XTest talks to
    unsigned long xwindow_ = 0;  // the host window's X id
    // Input events SDL made, counted as it makes them.
    std::atomic<std::uint64_t> keys_up_{0}, buttons_down_{0}, buttons_up_{0};
};

}  // namespace zoviui
