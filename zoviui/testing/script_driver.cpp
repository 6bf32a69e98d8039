/*
 * Turns script lines into steps and runs them in order on the caller's thread, which also pumps
 * SDL's events. run_lines() splits a line into verb and argument, run_step() picks the action, and
 * keys, clicks and drags go out as XTest requests on an X connection separate from SDL's. An SDL
 * event watch counts key and button events, and a sender pumps until the matching counter moves.
 * The host must be open before a driver is made and must be presenting frames, since the pauses
 * between steps are counted in frames.
 */
#include "zoviui/testing/script_driver.h"
// The UI's headers before the window system's, whose macros clash with names.
#include "libzovi/src/runtime/runtime_state.h"
#include "zoviui/src/core/ui_state.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zoviui {

namespace {

::Display* xdisplay(void* d) { return static_cast<::Display*>(d); }

// Script names of controller buttons. pad() searches the table and refuses a name that is not in
// it.
const struct {
    const char* name;
    int button;
} pad_buttons[] = {
    {"a", SDL_CONTROLLER_BUTTON_A},           {"b", SDL_CONTROLLER_BUTTON_B},
    {"start", SDL_CONTROLLER_BUTTON_START},   {"dpad_up", SDL_CONTROLLER_BUTTON_DPAD_UP},
    {"dpad_down", SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {"dpad_left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {"dpad_right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, {"lb", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {"rb", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
};

}  // namespace

// The host must outlive the driver and have its window already: the X id is read only here, and
// while it is 0 take_focus() fails at once.
ScriptDriver::ScriptDriver(UiHost& host, Query query, Lookup lookup, std::string shots_dir)
    : host_(host), query_(std::move(query)), lookup_(std::move(lookup)), shots_dir_(std::move(shots_dir)) {
    display_ = XOpenDisplay(nullptr);
    SDL_SysWMinfo info;
    // SDL compares this version with its own before it fills in the struct, so it is set before
    // the call.
    SDL_VERSION(&info.version);
    if (host_.window() != nullptr && SDL_GetWindowWMInfo(host_.window(), &info) && info.subsystem == SDL_SYSWM_X11)
        xwindow_ = info.info.x11.window;
    // The watch is registered with this object's address, so the driver must not move until its
    // destructor removes it.
    SDL_AddEventWatch(&ScriptDriver::watch, this);
}

// Runs when SDL adds an event to its queue, so an event is counted even though the host's pump
// then takes it away. SDL may call it from another thread, hence the atomic counters.
int ScriptDriver::watch(void* self, SDL_Event* event) {
    auto* driver = static_cast<ScriptDriver*>(self);
    switch (event->type) {
        case SDL_KEYUP: driver->keys_up_++; break;
        case SDL_MOUSEBUTTONDOWN: driver->buttons_down_++; break;
        case SDL_MOUSEBUTTONUP: driver->buttons_up_++; break;
        default: break;
    }
    // SDL ignores the value a watch returns, so this neither keeps nor drops the event.
    return 0;
}

// Pumps before it tests, so done() sees the newest events and runs at least once even with a time
// of 0. The deadline is checked between rounds and does not cut a slow round short.
bool ScriptDriver::pump_until(const std::function<bool()>& done, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        host_.pump_events();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Without a window manager nothing keeps the window on top or focused: another client's window
// may cover it or take the focus, and SDL takes the keyboard focus only a while after X gave it.
// Raises the window, gives it the X focus and waits until SDL reports the keyboard focus.
bool ScriptDriver::take_focus(std::string& message) {
    ::Display* d = xdisplay(display_);
    const ::Window w = static_cast<::Window>(xwindow_);
    if (w == 0) {
        message = "the window is not an X11 window";
        return false;
    }
    bool raised = false;
    const bool ready = pump_until(
        [&] {
            XWindowAttributes attributes;
            // X refuses to focus a window that is not viewable, so a window not mapped yet only
            // means another round.
            if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) return false;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            bool on_top = true;
            if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
                // XQueryTree lists children from bottom to top: of three, children[2] is the
                // topmost. The window can match only as a direct child of the root.
                on_top = count > 0 && children[count - 1] == w;
                XFree(children);
            }
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            if (!on_top || focus != w) {
                if (!on_top) XRaiseWindow(d, w);
                if (focus != w) XSetInputFocus(d, w, RevertToParent, CurrentTime);
                XSync(d, False);
                raised = true;
                // A request is no proof of success, so the next round reads the stacking and the
                // focus again.
                return false;
            }
            // X agrees by now, but SDL learns of the focus from events that pump_until() lets it
            // read.
            return SDL_GetKeyboardFocus() == host_.window();
        },
        10000);
    if (!ready) {
        message = "the window did not get the keyboard focus";
        return false;
    }
    // A window raised anew shows its contents again on the next frames.
    if (raised) host_.wait_frames(2);
    return true;
}

// Sends XTest input and waits until SDL has turned it into events: input the X server took
// before SDL pumped it is never taken for lost, and never sent twice.
bool ScriptDriver::send_and_confirm(const std::function<void()>& send, const std::atomic<std::uint64_t>& seen,
                                    const std::string& what, std::string& message) {
    // A send that is not seen within 5 s is repeated, three tries at most. The focus is checked
    // before each one, because keys go to whichever window holds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!take_focus(message)) return false;
        // Read after take_focus(), whose pumping may count events of its own: with 7 seen here,
        // only an 8th ends the wait.
        const std::uint64_t before = seen.load();
        send();
        // XTest requests stay in Xlib's buffer until it is flushed; without this the wait could
        // run out before the server got them.
        XSync(xdisplay(display_), False);
        if (pump_until([&] { return seen.load() > before; }, 5000)) return true;
    }
    message = "the window never received the " + what;
    return false;
}

// Moves the pointer to (x, y) on the screen and waits until SDL has the pointer there.
bool ScriptDriver::move_pointer(int x, int y, std::string& message) {
    ::Display* d = xdisplay(display_);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(host_.window(), &wx, &wy);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!take_focus(message)) return false;
        // The position is absolute, so sending it again does no harm. A screen of -1 means the one
        // the pointer is on.
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        if (pump_until(
                [&] {
                    // SDL reports the pointer relative to the window: with the window at 10,20 a
                    // target of 110,220 must read 100,200. The start values of -1 are overwritten
                    // by the call.
                    int mx = -1, my = -1;
                    SDL_GetMouseState(&mx, &my);
                    return SDL_GetMouseFocus() == host_.window() && mx == x - wx && my == y - wy;
                },
                5000))
            return true;
    }
    message = "the pointer did not reach the window at " + std::to_string(x) + "," + std::to_string(y);
    return false;
}

// Static and with a connection of its own, because it runs before there is a driver. On a
// 1920x1080 screen the pointer goes to 1919,1079; without a display nothing happens.
void ScriptDriver::park_pointer() {
    ::Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    XTestFakeMotionEvent(d, -1, DisplayWidth(d, DefaultScreen(d)) - 1, DisplayHeight(d, DefaultScreen(d)) - 1,
                         CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

ScriptDriver::~ScriptDriver() {
    // Removed first, with the same function and pointer as at registration, so SDL cannot call
    // into a driver that is going away.
    SDL_DelEventWatch(&ScriptDriver::watch, this);
    if (display_ != nullptr) XCloseDisplay(xdisplay(display_));
}

std::vector<ScriptDriver::Step> ScriptDriver::run_file(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Reading a whole file ends with eof set. A file that did not open never gets there, and an
    // empty one yields no lines; both return a single failed step whose line stays 0.
    if (!in.eof() || lines.empty()) {
        Step failed;
        failed.ok = false;
        failed.message = "cannot read the script " + path;
        return {failed};
    }
    return run_lines(lines);
}

// Returns one Step for each line that is neither blank nor a comment, passed or failed, in script
// order.
std::vector<ScriptDriver::Step> ScriptDriver::run_lines(const std::vector<std::string>& lines) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        Step step;
        // Counted from 1 and across skipped lines, so it matches the line in the file.
        step.line = static_cast<int>(i + 1);
        step.text = line.substr(start);
        // Only the first space splits: "  click toggle" has start 2 and its space at 5 of the
        // text, giving "click" and "toggle". Later spaces stay in the argument, and a verb alone
        // gets an empty one.
        const std::size_t space = step.text.find(' ');
        const std::string verb = step.text.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : step.text.substr(space + 1);
        step.ok = run_step(verb, argument, step);
        steps.push_back(step);
    }
    return steps;
}

bool ScriptDriver::key(const std::string& keysym, std::string& message) {
    ::Display* d = xdisplay(display_);
    // Takes X's own key names, such as "Return" or "a".
    const KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol) {
        message = "unknown key " + keysym;
        return false;
    }
    // A valid name may still have no key on the current keyboard map; that gives 0.
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) {
        message = "unknown key " + keysym;
        return false;
    }
    // Press and release go out together (the server's key repeat never starts); the next key goes
    // only once SDL has the release, so it can never take the two for a repeat.
    return send_and_confirm(
        [&] {
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
        },
        keys_up_, "key " + keysym, message);
}

// Moves first, since a button event carries no position and lands where the pointer is.
bool ScriptDriver::click(const std::string& name, std::string& message) {
    int x = 0, y = 0;
    if (!centre_of(name, x, y, message) || !move_pointer(x, y, message)) return false;
    // The UI takes the pointer's place on its next frames.
    host_.wait_frames(2);
    ::Display* d = xdisplay(display_);
    // Waiting for the release covers the press too, which was sent before it.
    return send_and_confirm(
        [&] {
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
        },
        buttons_up_, "click on " + name, message);
}

// An element's centre in screen pixels.
bool ScriptDriver::centre_of(const std::string& name, int& x, int& y, std::string& message) {
    {
        // The lock spans the lookup and the layout reads, so the element is used only while it is
        // held. lookup_ therefore runs with the UI mutex held, whereas run_step() calls query_
        // without it.
        std::lock_guard lock(ui_mutex());
        Element* e = lookup_(name);
        if (e == nullptr || e->base == nullptr) {
            message = "no element " + name;
            return false;
        }
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = e->base->GetBox().GetSize(uie::BoxArea::Border);
        // An offset of 100,200 and a size of 80,48 give 140,224; fractions are cut off.
        x = static_cast<int>(o.x + s.x / 2);
        y = static_cast<int>(o.y + s.y / 2);
    }
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(host_.window(), &wx, &wy);
    // XTest takes screen pixels, so the window's own place is added to the position inside it.
    x += wx;
    y += wy;
    return true;
}

// Both centres are read before the press, so a target that shifts during the drag is not followed.
bool ScriptDriver::drag(const std::string& from, const std::string& to, std::string& message) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!centre_of(from, x0, y0, message) || !centre_of(to, x1, y1, message)) return false;
    if (!move_pointer(x0, y0, message)) return false;
    ::Display* d = xdisplay(display_);
    host_.wait_frames(2);
    // The release comes much later, so the press is confirmed on its own counter.
    if (!send_and_confirm([&] { XTestFakeButtonEvent(d, 1, True, CurrentTime); }, buttons_down_,
                          "press on " + from, message))
        return false;
    host_.wait_frames(2);
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing makes the last step exact: from 100 to 205 the stops are
        // 108, 117 and so on, and 205 at i = 12.
        if (!move_pointer(x0 + (x1 - x0) * i / kSteps, y0 + (y1 - y0) * i / kSteps, message)) return false;
        host_.wait_frames(1);
    }
    host_.wait_frames(2);
    return send_and_confirm([&] { XTestFakeButtonEvent(d, 1, False, CurrentTime); }, buttons_up_,
                            "release on " + to, message);
}

// Uses the host's virtual controller instead of XTest, so there is no counter to wait for:
// press_pad_button() pumps the press and the release itself.
bool ScriptDriver::pad(const std::string& button, std::string& message) {
    for (const auto& b : pad_buttons)
        if (button == b.name) {
            if (!host_.press_pad_button(b.button)) {
                message = "no virtual controller: " + host_.error();
                return false;
            }
            return true;
        }
    message = "unknown controller button " + button;
    return false;
}

bool ScriptDriver::run_step(const std::string& verb, const std::string& argument, Step& step) {
    // Only these verbs send XTest input; the others can run without an X display.
    if (display_ == nullptr && (verb == "key" || verb == "type" || verb == "click" || verb == "drag")) {
        step.message = "no X display for XTest";
        return false;
    }
    bool ok = true;
    if (verb == "key") {
        ok = key(argument, step.message);
    } else if (verb == "type") {
        for (char c : argument) {
            // Each character is looked up as a key name of its own, which suits digits and
            // lower-case letters. The first one without a key ends the step, with the earlier ones
            // already typed.
            const std::string sym(1, c);
            if (!key(sym, step.message)) {
                step.message = "cannot type " + sym + ": " + step.message;
                return false;
            }
            host_.wait_frames(1);
        }
    } else if (verb == "click") {
        ok = click(argument, step.message);
    } else if (verb == "drag") {
        const std::size_t space = argument.find(' ');
        ok = space != std::string::npos && drag(argument.substr(0, space), argument.substr(space + 1), step.message);
        if (space == std::string::npos) step.message = "drag needs two elements";
    } else if (verb == "pad") {
        ok = pad(argument, step.message);
    } else if (verb == "quit") {
        // The event is only queued here; the host's next pump passes it to the input layer.
        SDL_Event e{};
        e.type = SDL_QUIT;
        ok = SDL_PushEvent(&e) == 1;
    } else if (verb == "status") {
        // Any word other than "started" sets the waiting state.
        zovi::game_status() = argument == "started" ? zovi::kGameStartRequested : zovi::kGameWaiting;
    } else if (verb == "wait") {
        // An argument that is not a number reads as 0, and a wait for 0 frames returns at once.
        ok = host_.wait_frames(static_cast<std::uint64_t>(std::strtoul(argument.c_str(), nullptr, 10)));
        if (!ok) step.message = "frames stopped";
    } else if (verb == "shot") {
        const std::string path = shots_dir_ + "/" + argument + ".png";
        // Nothing may cover the window where the screen is read.
        if (display_ != nullptr && !take_focus(step.message)) return false;
        // The swap chain holds up to three images: wait until the current state is on the screen.
        host_.wait_frames(4);
        int w = 0, h = 0, x = 0, y = 0;
        SDL_GetWindowSize(host_.window(), &w, &h);
        SDL_GetWindowPosition(host_.window(), &x, &y);
        std::ostringstream command;
        // ImageMagick's import reads the root window, so the picture is what the screen shows
        // there. A 1280x720 window at 0,0 gives "-crop 1280x720+0+0", and +repage drops the crop's
        // offset from the image.
        command << "import -window root -crop " << w << "x" << h << "+" << x << "+" << y << " +repage '" << path
                << "'";
        ok = std::system(command.str().c_str()) == 0;
        step.message = path;
    } else if (verb == "expect") {
        const std::size_t space = argument.find(' ');
        // "text hello world" checks "text" for "hello world"; a name alone expects an empty value.
        const std::string name = argument.substr(0, space);
        const std::string want = space == std::string::npos ? std::string() : argument.substr(space + 1);
        // Input reaches the UI through the X server and a frame or two: allow up to 60 frames.
        std::string got;
        for (int i = 0; i < 60; ++i) {
            // A frame passes before the first check as well, so the query does not run straight
            // after the previous step.
            host_.wait_frames(1);
            got = query_(name);
            if (got == want) return true;
        }
        step.message = name + " is '" + got + "', not '" + want + "'";
        return false;
    } else {
        step.message = "unknown step " + verb;
        return false;
    }
    // Lets the UI act on the step before the next one starts. Failed steps and "expect" do not
    // pause here.
    if (ok) host_.wait_frames(2);
    return ok;
}

}  // namespace zoviui
