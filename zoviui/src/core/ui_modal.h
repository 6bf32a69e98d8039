// Modals: a full-screen page in a context of its own with a dimmed overlay, a framed box with a
// header and a body, and a footer of the menu actions it answers to with their input glyphs;
// TabbedModal adds a TabSet and one lazily built page per tab. ConfigHeaderFooter is the header
// and footer bar shared with the settings pages.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zoviui/src/core/ui_basic_widgets.h"
#include "zoviui/src/core/ui_tabs.h"

namespace zoviui {

class ConfigHeaderFooter : public Element {
public:
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    std::string_view get_type_name() override { return "ConfigHeaderFooter"; }
    Container* left = nullptr;
    Container* right = nullptr;
};

enum class ModalType : int { Fullscreen = 0 };
using TabCloseContext = int;  // 0 switching tabs (or reopening), 1 closing the modal

class Modal;

class ModalOverlay : public Element {
public:
    ModalOverlay(ResourceId id, Element* parent, Modal* modal);
    std::string_view get_type_name() override { return "ModalOverlay"; }
    Modal* modal;
};

class Modal : public Element {
public:
    Modal(ResourceId id, Document* parent, ContextId context, ModalType type);
    std::string_view get_type_name() override { return "Modal"; }
    virtual void open();
    virtual bool close();
    void set_menu_action(MenuAction action, std::function<void()> callback, std::string label);
    void set_on_close_callback(std::function<void()> f) { close_callback = std::move(f); }
    void update_footer();
    bool is_open() const { return open_; }
    ContextId get_context() const { return context; }

    ConfigHeaderFooter* header = nullptr;
    Element* body = nullptr;
    Element* footer = nullptr;
    Element* content = nullptr;
    ModalOverlay* overlay = nullptr;

protected:
    void process_event(const Event& event) override;
    // The device kind and profile the footer is built for.
    static void current_device(int& kind, int& profile);

    bool open_ = false;
    ModalType type;
    ContextId context;
    std::function<void()> close_callback;
    struct Action {
        std::function<void()> callback;
        std::string label;
    };
    std::unordered_map<int, Action> actions;
    int footer_kind = 2;
    int footer_profile = -1;
};

struct TabContext {
    std::string name;
    std::string id;
    std::function<void(ContextId, Element*)> create;
    std::function<bool(TabCloseContext)> can_close;
    std::function<void(TabCloseContext)> on_close;
};

class TabbedModal : public Modal {
public:
    TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type);
    std::string_view get_type_name() override { return "TabbedModal"; }
    void open() override;
    bool close() override;
    void add_tab(std::string name, std::string id, std::function<void(ContextId, Element*)> create,
                 std::function<bool(TabCloseContext)> can_close = {},
                 std::function<void(TabCloseContext)> on_close = {});
    void open_tab(std::string_view id);
    void set_active_tab(int index);
    void set_tab_enabled(std::string_view id, bool enabled);
    TabSet* get_tab_set() const { return tab_set; }
    int get_current_tab() const { return current_tab; }

protected:
    void process_event(const Event& event) override;

private:
    void initialize_tab(const TabContext& tab);
    void step_tab(int step);
    void switch_to_tab(int index);
    std::vector<TabContext> tabs;
    TabSet* tab_set = nullptr;
    int shown_page = -1;
    int current_tab = -1;
};

Modal* create_modal(ModalType type);
TabbedModal* create_tabbed_modal(ModalType type);

}  // namespace zoviui
