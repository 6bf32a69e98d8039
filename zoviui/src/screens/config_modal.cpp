/*
 * Owns the one pointer to the settings modal and runs each operation on it under the UI mutex.
 * init_modal has to come first: it adds a tab for each registry entry, with a callback that fills
 * the tab's body, and then the header buttons. Opening, closing and switching tabs go through
 * with_modal_context, which swaps the thread's current context for the modal's and back. The link
 * functions at the end hand these operations to the core and the settings as plain callbacks.
 */
#include "zoviui/src/screens/config_modal.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "input/input_lock.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui::config {

namespace {

TabbedModal* modal = nullptr;
std::map<TabPage, TabPageBuilder>& builders() {
    // Built on first use, so a screen can register its builder during static initialization,
    // whatever the order of the source files.
    static std::map<TabPage, TabPageBuilder> value;
    return value;
}

TabbedModal* require_modal() {
    if (modal == nullptr) throw std::runtime_error("Config modal has not been initialized.");
    return modal;
}

// Runs f with the modal's context open on this thread (and the thread's own context reopened
// after), under the UI mutex: the host's thread and the UI hooks reach the modal one at a time.
template <typename F>
auto with_modal_context(TabbedModal* m, F&& f) {
    // The callers in this file already hold this mutex, so the code relies on the same thread
    // being able to lock it again.
    std::lock_guard ui(ui_mutex());
    ContextId previous = try_close_current_context();
    m->get_context().open();
    struct Reopen {
        TabbedModal* m;
        ContextId previous;
        // As a destructor this also runs when f throws. It is declared after the lock and so runs
        // before the unlock, and it closes the modal's context before reopening the earlier one.
        ~Reopen() {
            m->get_context().close();
            if (!(previous == ContextId::null())) previous.open();
        }
    } reopen{m, previous};
    return f();
}

}  // namespace

// A second builder for the same page replaces the first. The lookup happens when a tab's body is
// created, so registering after init_modal still works for a tab whose body does not exist yet.
void set_tab_page_builder(TabPage page, TabPageBuilder builder) { builders()[page] = std::move(builder); }

ConfigPageOptionsMenu* create_config_page(const std::string& id, ContextId context, Element* parent) {
    zovi::config::Config& c = get_config_for_page(id);
    return context.create_element<ConfigPageOptionsMenu>(parent, &c, true);
}

void init_modal() {
    std::lock_guard ui(ui_mutex());
    if (!is_loaded()) throw std::runtime_error("Configurations have not been loaded. Call zoviui::config::finalize() first.");
    if (modal != nullptr) throw std::runtime_error("Config modal has already been initialized.");
    modal = create_tabbed_modal(ModalType::Fullscreen);
    ContextId previous = try_close_current_context();
    ContextId c = modal->get_context();
    c.open();
    for (const TabRecord& tab : get_tabs()) {
        std::function<void(ContextId, Element*)> create;
        if (tab.page == TabPage::Options) {
            // Captures the id by value, because the callback is kept by the tab and can run after
            // this loop has ended.
            create = [id = tab.id](ContextId context, Element* body) { create_config_page(id, context, body); };
        } else {
            create = [page = tab.page](ContextId context, Element* body) {
                auto it = builders().find(page);
                // The second test covers a registered but empty function, which would throw
                // std::bad_function_call when called.
                if (it != builders().end() && it->second) it->second(context, body);
            };
        }
        modal->add_tab(tab.display_name, tab.id, create, tab.close_check, tab.close_action);
    }
    modal->set_active_tab(0);
    auto* quit = c.create_element<IconButton>(modal->header->right, std::string("icons/Quit.svg"), ButtonStyle::Basic, 56);
    quit->add_pressed_callback([] {
        // With a game running the player is asked first; otherwise there is no progress to ask
        // about and the program quits directly.
        if (zovi::is_game_started()) open_quit_game_prompt();
        else zovi::quit_game();
    });
    auto* x = c.create_element<IconButton>(modal->header->right, std::string("icons/X.svg"), ButtonStyle::Basic, 56);
    x->add_pressed_callback([] { close_modal(); });
    c.close();
    if (!(previous == ContextId::null())) previous.open();
}

void open_modal() {
    std::lock_guard ui(ui_mutex());
    TabbedModal* m = require_modal();
    with_modal_context(m, [m] { m->open(); });
}

bool close_modal() {
    std::lock_guard ui(ui_mutex());
    TabbedModal* m = require_modal();
    return with_modal_context(m, [m] { return m->close(); });
}

ContextId get_modal_context_id() {
    std::lock_guard ui(ui_mutex());
    return require_modal()->get_context();
}

TabbedModal* get_modal() {
    std::lock_guard ui(ui_mutex());
    return require_modal();
}

bool is_modal_shown() {
    std::lock_guard ui(ui_mutex());
    // Answers false without a modal instead of throwing as require_modal does, so it can be asked
    // at any time.
    return modal != nullptr && is_context_shown(modal->get_context());
}

void open_tab(const std::string& id) {
    std::lock_guard ui(ui_mutex());
    if (modal == nullptr) throw std::runtime_error("No tab with ID '" + id + "' has been added to the config modal.");
    TabbedModal* m = modal;
    with_modal_context(m, [m, &id] { m->open_tab(id); });
}

void reset_modal() {
    std::lock_guard ui(ui_mutex());
    // Drops only the pointer and destroys nothing here; afterwards init_modal accepts a new call.
    modal = nullptr;
}

void fill_modal_screen_links(ScreenLinks& links) {
    links.build_config_modal = [] { init_modal(); };
    links.ui_shutdown = [] { reset_modal(); };
    links.open_config_modal = [] { open_modal(); };
    links.close_config_modal = [] { close_modal(); };
    links.is_config_modal_shown = [] { return is_modal_shown(); };
    links.open_config_tab = [](const std::string& id) { open_tab(id); };
}

void fill_modal_settings_links(SettingsLinks& links) {
    links.close_modal = [] { close_modal(); };
}

}  // namespace zoviui::config
