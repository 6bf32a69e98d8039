/*
 * Builds modal pages and runs them from two events, menu actions and a self-renewing Update. Menu
 * actions are looked up in a map of callbacks, which also supplies the footer hints. Each Update
 * compares the current input device and profile with those the footer was built for, and rebuilds
 * it on a difference. In the tabbed variant a tab change only records the wanted index, and the
 * next Update replaces the body. Construction and footer building create elements through the
 * current context, so the modal's own context has to be open while it is constructed.
 */
#include "zoviui/src/core/ui_modal.h"

#include "input/input.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {

using theme::color;

// One bar with a left and a right group pushed to opposite ends. The flag picks which edge gets
// the border, and only the footer form rounds its bottom corners here; Modal rounds the top
// corners of its header itself.
ConfigHeaderFooter::ConfigHeaderFooter(ResourceId rid, Element* parent, bool is_header)
    : Element(rid, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_as_navigation_container(NavigationType::Horizontal);
    set_padding(20);
    set_background_color(color::BGShadow, -1);
    if (is_header) {
        set_border_bottom_width(theme::border_width);
        set_border_bottom_color(color::BorderSoft, -1);
    } else {
        set_border_top_width(theme::border_width);
        set_border_top_color(color::BorderSoft, -1);
        set_border_bottom_left_radius(theme::border_radius_large);
        set_border_bottom_right_radius(theme::border_radius_large);
    }
    ContextId c = get_current_context();
    left = c.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    right = c.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexEnd, 0u);
    for (Container* side : {left, right}) {
        side->set_align_items(AlignItems::Center);
        side->set_width_auto();
        side->set_height_auto();
        side->set_flex_basis_auto();
        side->set_gap(8);
        side->set_as_navigation_container(NavigationType::Horizontal);
    }
}

// Called from inside Modal's constructor, so the owner is not fully built yet and its pointer may
// only be stored here.
ModalOverlay::ModalOverlay(ResourceId rid, Element* parent, Modal* owner)
    : Element(rid, parent, default_events, "div", false), modal(owner) {}

// Starts hidden; open() makes it visible. The overlay has to exist before the set_menu_action call
// at the end, because that call builds the footer as a child of the overlay.
Modal::Modal(ResourceId rid, Document* parent, ContextId modal_context, ModalType modal_type)
    : Element(rid, parent, event_bit(EventType::MenuAction) | event_bit(EventType::Update), "div", false),
      type(modal_type), context(modal_context) {
    set_display(Display::None);
    set_position(Position::Absolute);
    set_top(0);
    set_right(0);
    set_bottom(0);
    set_left(0);
    ContextId c = get_current_context();
    overlay = c.create_element<ModalOverlay>(this, this);
    overlay->set_display(Display::Block);
    overlay->set_position(Position::Absolute);
    overlay->set_inset(0);
    overlay->set_background_color(color::BGOverlay, -1);
    Element* centre = create_div_element(c, overlay);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0);
    // Keeps 64 free on every side of the box. The footer is 64 high and pinned to the bottom of
    // the same overlay, so it fits exactly below the box; change the two numbers together.
    centre->set_padding(64);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);
    content = create_div_element(c, centre);
    content->set_display(Display::Flex);
    content->set_position(Position::Relative);
    content->set_flex(1, 1, 100, Unit::Percent);
    content->set_flex_direction(FlexDirection::Column);
    content->set_width(100, Unit::Percent);
    content->set_max_width(1920);
    content->set_height(100, Unit::Percent);
    content->set_margin_auto();
    content->set_border_width(theme::border_width);
    content->set_border_radius(theme::border_radius_large);
    content->set_border_color(color::Border, -1);
    content->set_background_color(color::ModalOverlay, -1);
    content->set_as_navigation_container(NavigationType::Vertical);
    content->set_nav_wrapping(true);
    header = c.create_element<ConfigHeaderFooter>(content, true);
    // Overrides the bar's general padding of 20, leaving 0 above and below and 8 at the sides.
    // TabbedModal later drops the left 8 too, so its tabs start at the edge.
    header->set_padding_top(0);
    header->set_padding_bottom(0);
    header->set_padding_left(8);
    header->set_padding_right(8);
    header->set_border_top_left_radius(theme::border_radius_large);
    header->set_border_top_right_radius(theme::border_radius_large);
    body = create_div_element(c, content);
    body->set_display(Display::Flex);
    body->set_position(Position::Relative);
    body->set_flex_grow(1);
    body->set_flex_shrink(1);
    body->set_flex_basis_auto();
    body->set_flex_direction(FlexDirection::Row);
    body->set_width(100, Unit::Percent);
    // A page taller than the box scrolls inside it instead of stretching the box.
    body->set_min_height(0);
    // close() is virtual and the lambda runs after construction, so in a TabbedModal this reaches
    // the override that asks the current tab first.
    set_menu_action(MenuAction::Toggle, [this] { close(); }, "Close");
}

// Registering an action again replaces its callback and label. The footer is rebuilt on each call,
// so a new label shows at once.
void Modal::set_menu_action(MenuAction action, std::function<void()> callback, std::string label) {
    actions[static_cast<int>(action)] = {std::move(callback), std::move(label)};
    update_footer();
}

// In single player the device in use decides; otherwise player 0's assigned device does. Both
// outputs are written on every path, with profile -1 when player 0 has no device.
void Modal::current_device(int& kind, int& profile) {
    if (zoviinput::is_single_player_mode()) {
        if (is_controller_active()) {
            kind = zoviinput::device_controller;
            profile = zoviinput::get_sp_controller_profile_index();
        } else {
            kind = zoviinput::device_keyboard;
            profile = zoviinput::get_sp_keyboard_profile_index();
        }
        return;
    }
    kind = zoviinput::get_player_device_kind(0, false);
    profile = kind == zoviinput::device_none ? -1 : zoviinput::get_player_profile_index(0, kind);
}

// Creates the footer box on the first call and afterwards only empties and refills it, so the
// footer pointer stays the same.
void Modal::update_footer() {
    ContextId c = get_current_context();
    if (footer != nullptr) {
        footer->clear_children();
    } else {
        footer = create_div_element(c, overlay);
        footer->set_position(Position::Absolute);
        footer->set_bottom(0);
        footer->set_margin_left_auto();
        footer->set_margin_right_auto();
        footer->set_padding_left(64);
        footer->set_padding_right(64);
        footer->set_width(100, Unit::Percent);
        footer->set_max_width(2048);
        footer->set_height(64);
        footer->set_display(Display::Flex);
        footer->set_justify_content(JustifyContent::FlexStart);
        footer->set_align_items(AlignItems::Center);
        footer->set_gap(32);
    }
    int kind = 2, profile = -1;
    current_device(kind, profile);
    // Remembered before the early return, so that a missing device also counts as handled and
    // Update does not rebuild an empty footer again and again.
    footer_kind = kind;
    footer_profile = profile;
    if (kind == zoviinput::device_none) return;
    // The actions map is unordered, so this list fixes the order of the hints. An action missing
    // from it still runs its callback but gets no hint.
    static const MenuAction order[] = {MenuAction::Accept, MenuAction::Back, MenuAction::Toggle,
                                       MenuAction::TabLeft, MenuAction::TabRight, MenuAction::Apply};
    for (MenuAction a : order) {
        auto it = actions.find(static_cast<int>(a));
        // An empty label is the way to register an action without showing it in the footer.
        if (it == actions.end() || it->second.label.empty()) continue;
        const zoviinput::GameInput input = get_game_input_for_menu_action(a);
        if (input == zoviinput::GameInput::COUNT) continue;
        std::vector<zoviinput::InputBinding> bindings;
        for (int slot = 0; slot < zoviinput::num_binding_slots; ++slot) {
            const zoviinput::InputBinding b = zoviinput::get_input_binding(profile, input, slot);
            if (b.input_type == static_cast<std::uint32_t>(zoviinput::InputType::None)) continue;
            // Keys the menus reserve for themselves are left out of the hint, even if the profile
            // binds them to this input.
            if (b.input_type == static_cast<std::uint32_t>(zoviinput::InputType::Keyboard) &&
                is_reserved_menu_scancode(b.input_id))
                continue;
            bindings.push_back(b);
        }
        // Without this a label would stand there with no glyph behind it.
        if (bindings.empty()) continue;
        Element* hint = c.create_element<Element>(footer, 0u, std::string("span"), false);
        hint->set_display(Display::Flex);
        hint->set_flex_direction(FlexDirection::Row);
        hint->set_align_items(AlignItems::Center);
        hint->set_gap(4);
        hint->set_color(color::TextA80, -1);
        c.create_element<Label>(hint, it->second.label + ":", theme::Typography::Header5);
        for (const zoviinput::InputBinding& b : bindings) {
            Label* glyph = c.create_element<Label>(hint, zoviinput::get_binding_display_name(b),
                                                   theme::Typography::Header5);
            // The binding's name is drawn with promptfont; style and weight are set after the
            // typography so that they override it.
            glyph->set_font_family("promptfont");
            glyph->set_font_style(FontStyle::Normal);
            glyph->set_font_weight(400);
        }
    }
}

void Modal::open() {
    if (!is_context_shown(context)) show_context(context);
    open_ = true;
    set_display(Display::Block);
}

// Hiding is skipped if the context is not shown, but the close callback still runs. It comes last,
// when is_open() is already false, so it can open the modal again without that being undone here.
bool Modal::close() {
    if (is_context_shown(context)) {
        set_display(Display::None);
        hide_context(context);
    }
    open_ = false;
    if (close_callback) close_callback();
    return true;
}

void Modal::process_event(const Event& e) {
    if (e.type == EventType::MenuAction) {
        auto it = actions.find(static_cast<int>(std::get<EventMenuAction>(e.variant).action));
        if (it != actions.end() && it->second.callback) it->second.callback();
    } else if (e.type == EventType::Update) {
        if (open_) {
            int kind = 2, profile = -1;
            current_device(kind, profile);
            // Only a different device or profile triggers this. Editing a binding within the same
            // profile changes neither number and needs an explicit update_footer().
            if (kind != footer_kind || profile != footer_profile) update_footer();
        }
        // Each Update queues the next, even while the modal is closed. Without it device changes
        // would go unnoticed, and TabbedModal would stop building pages.
        queue_update();
    }
}

TabbedModal::TabbedModal(ResourceId rid, Document* parent, ContextId modal_context, ModalType modal_type)
    : Modal(rid, parent, modal_context, modal_type) {
    set_menu_action(MenuAction::Back, [this] {
        if (tab_set != nullptr) tab_set->focus_active_tab();
    }, "Back");
    set_menu_action(MenuAction::TabLeft, [this] { step_tab(-1); }, "Previous Tab");
    set_menu_action(MenuAction::TabRight, [this] { step_tab(1); }, "Next Tab");
}

// The tab bar is created with the first tab, so until then tab_set is null, which is why the other
// methods test it.
void TabbedModal::initialize_tab(const TabContext& tab) {
    if (tab_set == nullptr) {
        header->set_padding_left(0);
        tab_set = get_current_context().create_element<TabSet>(header->left);
        tab_set->set_change_callback([this](int i) { switch_to_tab(i); });
    }
    tab_set->add_tab(tab.name);
}

void TabbedModal::add_tab(std::string tab_name, std::string tab_id, std::function<void(ContextId, Element*)> create,
                          std::function<bool(TabCloseContext)> can_close, std::function<void(TabCloseContext)> on_close) {
    // Tabs are appended here and to the bar in the same order, so one index serves both. The
    // record goes in first, so an index coming back from the bar already has its entry.
    tabs.push_back({std::move(tab_name), std::move(tab_id), std::move(create), std::move(can_close), std::move(on_close)});
    initialize_tab(tabs.back());
}

// The first match wins if ids repeat, and an unknown id does nothing.
void TabbedModal::open_tab(std::string_view tab_id) {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == tab_id) {
            if (tab_set != nullptr) tab_set->set_active_tab(static_cast<int>(i), true);
            return;
        }
}

void TabbedModal::set_active_tab(int index) {
    if (tab_set != nullptr) tab_set->set_active_tab(index, true);
}

void TabbedModal::set_tab_enabled(std::string_view tab_id, bool enabled) {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == tab_id) {
            if (tab_set != nullptr) tab_set->set_tab_enabled(static_cast<int>(i), enabled);
            return;
        }
}

void TabbedModal::step_tab(int step) {
    if (tabs.empty() || tab_set == nullptr) return;
    const int next = tab_set->get_next_enabled_tab(tab_set->get_active_index(), step);
    tab_set->set_active_tab(next, true);
    // After a refused switch current_tab still holds the old index and differs from next, so focus
    // is not moved to the tabs.
    if (next == current_tab) tab_set->focus_active_tab();
}

// Asks the tab being left, then tells it, and only then records the new index. On a refusal the
// bar is put back to the old tab and on_close does not run. The first switch finds current_tab at
// -1 and asks nobody.
void TabbedModal::switch_to_tab(int index) {
    if (current_tab >= 0 && current_tab < static_cast<int>(tabs.size())) {
        TabContext& t = tabs[current_tab];
        if (t.can_close && !t.can_close(0)) {
            tab_set->set_active_tab(current_tab, false);
            return;
        }
        if (t.on_close) t.on_close(0);
    }
    current_tab = index;
}

// current_tab survives closing, so reopening goes through switch_to_tab with the old tab, whose
// can_close and on_close are called with 0. If the index ends up unchanged, the page already built
// is kept.
void TabbedModal::open() {
    Modal::open();
    if (tab_set != nullptr) {
        tab_set->focus_active_tab();
        switch_to_tab(tab_set->get_active_index());
    }
}

// A refusing tab leaves the modal open, and neither its on_close nor the modal's close callback
// runs; callers learn this from the false result.
bool TabbedModal::close() {
    if (current_tab >= 0 && current_tab < static_cast<int>(tabs.size())) {
        TabContext& t = tabs[current_tab];
        if (t.can_close && !t.can_close(1)) return false;
        if (t.on_close) t.on_close(1);
    }
    return Modal::close();
}

void TabbedModal::process_event(const Event& e) {
    // Building waits for the Update, so going from tab 0 to 1 to 2 in between builds only page 2.
    // Tab 1 still gets its on_close, which therefore must not assume that create has run.
    if (e.type == EventType::Update && shown_page != current_tab) {
        body->clear_children();
        if (current_tab >= 0 && current_tab < static_cast<int>(tabs.size()) && tabs[current_tab].create)
            tabs[current_tab].create(context, body);
        shown_page = current_tab;
    }
    Modal::process_event(e);
}

namespace {
template <typename T>
T* make_modal(ModalType type) {
    ContextId c = create_context();
    // The constructors create their children in the current context, so the caller's context is
    // set aside, the new one opened, and the old one reopened at the end. A null previous means
    // none was open, and there is nothing to restore.
    ContextId previous = try_close_current_context();
    c.open();
    T* modal = c.create_element<T>(c.get_root_element(), c, type);
    c.close();
    if (!(previous == ContextId::null())) previous.open();
    return modal;
}
}  // namespace

Modal* create_modal(ModalType type) { return make_modal<Modal>(type); }
TabbedModal* create_tabbed_modal(ModalType type) { return make_modal<TabbedModal>(type); }

}  // namespace zoviui
