/*
 * Builds the Mods page of the settings modal: a reorderable list of installed mods, a details
 * panel, a footer and a separate fullscreen modal for one mod's options. List entries report focus
 * and drag through callbacks to the menu, which updates the details panel or writes the new order
 * to the mod loader and reloads its copy. Outside callers go through module functions that take
 * the UI mutex, switch to the settings modal's context and queue an update, where a requested
 * refresh is carried out. The config page holds a raw pointer to a mod's Config, so it must be
 * torn down before the loader destroys that Config.
 */
#include "zoviui/src/screens/mod_menu.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "zoviui/src/core/file_dialogs.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_theme.h"
#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/config_page.h"
#include "zoviui/src/screens/launcher_menu.h"

namespace zoviui {

namespace {

// Set by the ModMenu constructor and cleared by its destructor or by reset_mod_menu; null means
// that no Mods page exists, and the module functions then do nothing.
ModMenu* current_mod_menu = nullptr;
// Created by the first ModMenu and reused by later ones, so it outlives the menu that made it.
// reset_mod_menu forgets it, after which the next menu creates another.
Modal* mod_config_modal = nullptr;
zovi::config::Config* shown_mod_config = nullptr;  // the Config the modal's page shows

// Height of the gap that stands in for one entry during a drag: the 120 high thumbnail plus the
// entry's padding of 4 above and below gives 128.
constexpr float kSlotHeight = 128;

// Negative times are clamped to 0 before the cast, since they would otherwise become huge unsigned
// values and upset the spacer animation's time difference.
std::uint64_t now_ns() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, ui_time().count())); }

// A mod counts as on when the user enabled it or the loader auto-enabled it; entries for which
// neither holds are drawn at half opacity.
bool is_on(const std::string& mod_id) { return zovi::mods::is_mod_enabled(mod_id) || zovi::mods::is_mod_auto_enabled(mod_id); }

// The mod-config page holds a mod's Config, which a scan or a cleared mod list destroys: the
// modal is closed (which commits) and the page destroyed first.
void drop_mod_config_page() {
    // Without a modal no page can have been built, so there is nothing to release.
    if (mod_config_modal == nullptr) return;
    // The caller's context is put aside while the modal's is open and reopened at the end; a null
    // id means that none was open, and then nothing is restored.
    ContextId own = try_close_current_context();
    ContextId c = mod_config_modal->get_context();
    c.open();
    // Closing runs the on-close callback, which still reads and commits through the Config
    // pointer. It therefore has to come before the caller lets the loader destroy the Config.
    if (mod_config_modal->is_open()) mod_config_modal->close();
    mod_config_modal->body->clear_children();
    c.close();
    if (!(own == ContextId::null())) own.open();
    // The lock hooks are removed while the pointer is still known, then the pointer is dropped so
    // that a second call does not touch a Config that has since been destroyed.
    if (shown_mod_config != nullptr) clear_config_lock(shown_mod_config);
    shown_mod_config = nullptr;
}

// Runs f with the settings modal's context open on this thread (unless it already is).
template <typename F>
void in_modal_context(F&& f) {
    // The mutex must be recursive: update_mod_menu and refresh_mod_menu already hold it when they
    // get here.
    std::lock_guard ui(ui_mutex());
    ContextId modal_context = config::get_modal_context_id();
    // If the modal's context is already the current one, f runs directly and the context stays
    // open for the caller. has_open_context is tested first, so the current context is asked for
    // only when there is one.
    if (has_open_context() && get_current_context() == modal_context) {
        f();
        return;
    }
    ContextId previous = try_close_current_context();
    modal_context.open();
    f();
    modal_context.close();
    if (!(previous == ContextId::null())) previous.open();
}

}  // namespace

// ---- Entry view -------------------------------------------------------------------------------

ModEntryView::ModEntryView(ResourceId rid, Element* parent) : Element(rid, parent, event_bit(EventType::Update), "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_padding(4);
    set_border_left_width(2);
    set_border_color(theme::color::WhiteA5, -1);
    set_background_color(theme::color::WhiteA5, -1);
    set_cursor(Cursor::Pointer);
    set_color(theme::color::Text, -1);
    checked_style.set_border_color(theme::color::BorderSolid, -1);
    checked_style.set_color(theme::color::White, -1);
    checked_style.set_background_color(theme::color::WhiteA20, -1);
    hover_style.set_border_color(theme::color::BorderHard, -1);
    checked_hover_style.set_border_color(theme::color::Text, -1);
    focus_style.set_border_color(theme::color::SecondaryA80, -1);
    // Styles are registered by pointer, so they are members that live as long as the view.
    // Changing one afterwards, as the focus pulse does, needs apply_styles to show.
    add_style(&checked_style, "checked");
    add_style(&hover_style, "hover");
    // Applies when both states are on, so a checked entry under the pointer gets its own border
    // colour.
    add_style(&checked_hover_style, {"checked", "hover"});
    add_style(&focus_style, "focus");

    ContextId context = get_current_context();
    image = context.create_element<Image>(this, "");
    image->set_width(120);
    image->set_height(120);
    image->set_min_width(120);
    image->set_min_height(120);
    image->set_background_color(theme::color::Background3, -1);
    body = create_div_element(context, this);
    body->set_width_auto();
    body->set_margin_left(16);
    body->set_padding_top(8);
    body->set_padding_bottom(8);
    body->set_max_height(120);
    body->set_overflow_y(Overflow::Hidden);
    name_label = context.create_element<Label>(body, LabelStyle::Large);
    description_label = context.create_element<Label>(body, LabelStyle::Normal);
    description_label->set_margin_top(4);
    description_label->set_color(theme::color::TextDim, -1);
}

void ModEntryView::set_mod_details(const zovi::mods::ModDetails& details) {
    name_label->set_text(details.display_name);
    description_label->set_text(details.short_description);
}

void ModEntryView::process_event(const Event& e) {
    // The pulse keeps itself going: each update recolours the focus border and queues the next
    // one. Once the focus style is switched off the update returns here and the chain ends;
    // set_focused queues the update that starts it again.
    if (e.type != EventType::Update || !is_style_enabled("focus")) return;
    focus_style.set_border_color(unpack(get_pulse_color(750)));
    apply_styles();
    queue_update();
}

// ---- Entry button -----------------------------------------------------------------------------

ModEntryButton::ModEntryButton(ResourceId rid, Element* parent, std::uint32_t entry_index)
    : Element(rid, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Drag),
              "div", false),
      index(entry_index) {
    set_drag(Drag::Drag);
    set_focusable();
}

void ModEntryButton::set_focused(bool focused) {
    // The view must have been attached with set_view before events arrive, because it is used here
    // without a null check. The focus look belongs to the view, while the button is the element
    // that receives the events.
    view->set_style_enabled("focus", focused);
    view->queue_update();
    // Scrolling on focus gain keeps the entry visible when the list is walked by keyboard or
    // controller.
    if (focused) scroll_into_view(false);
}

void ModEntryButton::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Focus: {
            const bool active = std::get<EventFocus>(e.variant).active;
            // The selection runs for a focus loss as well as a gain, before the highlight changes.
            // Both callbacks are called unchecked, so create_mod_list sets them as soon as it has
            // made the button.
            select_callback(index);
            set_focused(active);
            break;
        }
        case EventType::Hover: view->set_style_enabled("hover", std::get<EventHover>(e.variant).active); break;
        case EventType::Drag: drag_callback(index, std::get<EventDrag>(e.variant)); break;
        default: break;
    }
}

// ---- Spacer -----------------------------------------------------------------------------------

ModEntrySpacer::ModEntrySpacer(ResourceId rid, Element* parent) : Element(rid, parent, 0u, "div", false) {
    set_border_width(theme::border_width);
    // Spacers rest at zero height and open up only while a drag needs a gap at their place.
    set_height(0);
    set_highlighted(false);
}

void ModEntrySpacer::set_highlighted(bool value) {
    highlighted = value;
    if (value) {
        set_border_color(theme::color::PrimaryL, -1);
        set_background_color(theme::color::PrimaryL, 63);
    } else {
        set_border_color(theme::color::Transparent, -1);
        set_background_color(theme::color::Transparent, -1);
    }
}

void ModEntrySpacer::snap_to(float height) {
    // Current and target height are set together, so an update still queued from an animation
    // finds no difference left and stops.
    current_height = target_height = height;
    set_height(height);
}

void ModEntrySpacer::animate_to(float target) {
    target_height = target;
    // The clock restarts here; otherwise the first step would count the idle time since the last
    // animation and jump straight to the target.
    last_animation_time = now_ns();
    if (std::fabs(target_height - current_height) < 0.01f) {
        snap_to(target_height);
        return;
    }
    queue_update();
}

void ModEntrySpacer::process_event(const Event& e) {
    if (e.type != EventType::Update) return;
    const std::uint64_t now = now_ns();
    // The subtraction is unsigned, so a clock that has not advanced gives 0 here instead of
    // wrapping round to a huge value.
    const double dt = now > last_animation_time ? static_cast<double>(now - last_animation_time) / 1e9 : 0.0;
    last_animation_time = now;
    // The height moves at 1000 units per second: a 16 ms frame moves it by 16, so a full slot of
    // 128 takes 8 such frames.
    const float step = static_cast<float>(1000.0 * dt);
    const float difference = target_height - current_height;
    // When the remaining distance fits in one step the target is taken exactly, which prevents
    // overshooting and swinging back and forth.
    if (std::fabs(difference) <= step) current_height = target_height;
    else current_height += difference > 0 ? step : -step;
    set_height(current_height);
    if (std::fabs(target_height - current_height) < 0.01f) {
        snap_to(target_height);
    } else {
        queue_update();
    }
}

// ---- Menu -------------------------------------------------------------------------------------

ModMenu::ModMenu(ResourceId rid, Element* parent) : Element(rid, parent, 0u, "div", false) {
    // Thrown before current_mod_menu is set, because the destructor does not run for a constructor
    // that throws and so could not clear the pointer.
    if (get_game_mod_id().empty())
        throw std::runtime_error("ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    game_mod_id = get_game_mod_id();
    current_mod_menu = this;
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1, 1, 100, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::FlexStart);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);

    ContextId context = get_current_context();
    body = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_flex(1, 1, 100, Unit::Percent);
    body->set_width(100, Unit::Percent);
    body->set_height(100, Unit::Percent);

    list_pane = context.create_element<Container>(body, FlexDirection::Column, JustifyContent::Center);
    list_pane->set_as_navigation_container(NavigationType::Vertical);
    list_pane->set_as_primary_focus(true);
    list_pane->set_display(Display::Block);
    list_pane->set_flex_basis(100, Unit::Percent);
    list_pane->set_align_items(AlignItems::Center);
    list_pane->set_height(100, Unit::Percent);
    list_pane->set_background_color(theme::color::BGShadow, -1);
    list_pane->set_border_bottom_left_radius(16);
    list = context.create_element<ScrollContainer>(list_pane, ScrollDirection::Vertical);

    details_panel = context.create_element<ModDetailsPanel>(body);
    details_panel->set_mod_toggled_callback([this](bool enabled) { toggle_active_mod(enabled); });
    details_panel->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });

    empty_state = context.create_element<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween);
    empty_state->set_flex(1, 1, 100, Unit::Percent);
    empty_state->set_display(Display::None);
    // This empty element and the one after the hint take the two ends of the space-between column,
    // which keeps the title and the hint away from the edges.
    create_div_element(context, empty_state);
    Label* title = context.create_element<Label>(empty_state, "Nenhum mod instalado", LabelStyle::Annotation);
    title->set_color(theme::color::Text, -1);
    Label* hint = context.create_element<Label>(
        empty_state, "Arraste um .qvz para esta janela, ou use Instalar mods.\nA pasta e runtime-data/mods.", LabelStyle::Large);
    hint->set_color(theme::color::TextDim, -1);
    hint->set_margin_top(12);
    create_div_element(context, empty_state);

    footer = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_width(100, Unit::Percent);
    footer->set_align_items(AlignItems::Center);
    footer->set_background_color(theme::color::BGShadow, -1);
    footer->set_border_top_width(theme::border_width);
    footer->set_border_top_color(theme::color::BorderSoft, -1);
    footer->set_padding(20);
    footer->set_gap(20);
    footer->set_border_bottom_left_radius(16);
    footer->set_border_bottom_right_radius(16);
    install_button = context.create_element<Button>(footer, std::string("Instalar mods"), ButtonStyle::Primary, 72);
    install_button->add_pressed_callback([this] { open_install_dialog(); });
    Element* push = create_div_element(context, footer);
    // The growing empty element takes up the spare width, pushing the refresh and folder buttons
    // to the right end of the footer.
    push->set_flex(1, 0);
    refresh_button = context.create_element<IconButton>(footer, std::string("icons/Reset.svg"), ButtonStyle::Secondary, 72);
    refresh_button->add_pressed_callback([this] { refresh_mods(true); });
    open_folder_button = context.create_element<Button>(footer, std::string("Abrir pasta"), ButtonStyle::Elevated, 72);
    open_folder_button->add_pressed_callback([] {
        // The links are looked up at press time, so a handler set after the menu was built is
        // still used; without one the system file browser opens the folder.
        const auto& open = get_mod_menu_links().open_folder;
        const std::filesystem::path folder = zovi::mods::get_mods_folder_path();
        if (open) open(folder);
        else open_folder_in_file_browser(folder);
    });

    // The copy of an entry that follows the pointer during a drag. It is a child of the menu
    // rather than of the list, so it is placed relative to the menu and does not scroll with the
    // entries.
    floating_view = context.create_element<ModEntryView>(this);
    floating_view->set_display(Display::None);
    floating_view->set_position(Position::Absolute);
    floating_view->set_style_enabled("checked", true);

    // The shared mod-config modal lives in a context of its own.
    if (mod_config_modal == nullptr) {
        // The menu's own context is closed while the modal is created and reopened afterwards,
        // because create_mod_list below needs it as the current context.
        ContextId own = try_close_current_context();
        mod_config_modal = create_modal(ModalType::Fullscreen);
        if (!(own == ContextId::null())) own.open();
    }
    mod_details = zovi::mods::get_mod_details(game_mod_id);
    create_mod_list();
}

ModMenu::~ModMenu() {
    // If a newer menu has already registered itself, its pointer must survive the destruction of
    // the older one.
    if (current_mod_menu == this) current_mod_menu = nullptr;
}

void ModMenu::create_mod_list() {
    // Rebuilds the list from mod_details; the menu's context must be open. The order is spacer,
    // entry, spacer, entry and so on, then two more spacers, so spacers[k] lies directly above
    // entry k and n mods give n + 2 spacers.
    ContextId context = get_current_context();
    list->clear_children();
    entry_buttons.clear();
    spacers.clear();
    // The old buttons are gone, so the stored index must not lead mod_selected to treat one of the
    // new ones as the previous selection.
    active_mod_index = -1;
    for (std::uint32_t i = 0; i < mod_details.size(); ++i) {
        const zovi::mods::ModDetails& mod = mod_details[i];
        const std::string source = get_mod_thumbnail_src(mod);
        const std::vector<std::uint8_t> bytes = zovi::mods::get_mod_thumbnail(mod.mod_id);
        if (!bytes.empty()) {
            queue_image_from_bytes(source, std::vector<char>(bytes.begin(), bytes.end()));
            // Remembers which images were queued from bytes, so that refresh_mods releases those
            // and no others.
            loaded_thumbnails.insert(source);
        }
        spacers.push_back(context.create_element<ModEntrySpacer>(list));
        ModEntryButton* button = context.create_element<ModEntryButton>(list, i);
        ModEntryView* view = context.create_element<ModEntryView>(button);
        button->set_view(view);
        button->select_callback = [this](std::uint32_t index) { mod_selected(index); };
        button->drag_callback = [this](std::uint32_t index, EventDrag drag) { mod_dragged(index, drag); };
        view->set_mod_details(mod);
        view->get_image()->set_src(source);
        view->set_opacity(is_on(mod.mod_id) ? 1.0f : 0.5f);
        entry_buttons.push_back(button);
    }
    // The first of these is the gap after the last entry, a real drop position. The second adds
    // room at the end of the list while a drag is running.
    spacers.push_back(context.create_element<ModEntrySpacer>(list));
    spacers.push_back(context.create_element<ModEntrySpacer>(list));
    // Only the size matters here; the start of a drag fills in the positions.
    entry_tops.resize(entry_buttons.size(), 0.0f);
    if (mod_details.empty()) {
        body->set_display(Display::None);
        empty_state->set_display(Display::Flex);
    } else {
        body->set_display(Display::Flex);
        empty_state->set_display(Display::None);
        // A rebuilt list starts with its first mod selected, whichever one was selected before.
        mod_selected(0);
    }
}

void ModMenu::mod_selected(std::uint32_t index) {
    if (active_mod_index >= 0 && static_cast<std::size_t>(active_mod_index) < entry_buttons.size()) {
        ModEntryButton* old = entry_buttons[static_cast<std::size_t>(active_mod_index)];
        old->get_view()->set_style_enabled("checked", false);
        old->set_as_primary_focus(false);
    }
    // The index is stored even when it is out of range, so the other users of active_mod_index
    // check it against mod_details again.
    active_mod_index = static_cast<int>(index);
    if (active_mod_index < 0 || index >= mod_details.size()) return;
    const zovi::mods::ModDetails& mod = mod_details[index];
    const bool auto_enabled = zovi::mods::is_mod_auto_enabled(mod.mod_id);
    const bool enabled = zovi::mods::is_mod_enabled(mod.mod_id) || auto_enabled;
    const int known_issue = zovi::mods::get_mod_known_issue(mod.mod_id);
    const bool known_issue_version = zovi::mods::is_mod_known_issue_version(mod.mod_id, mod.version);
    // The toggle is locked for an auto-enabled mod, for a version with a known issue, and, once
    // the game has started, for a mod that cannot be switched at runtime. process_event repeats
    // this test, because the answer can change while the mod stays selected.
    const bool locked = auto_enabled || known_issue_version || (!mod.runtime_toggleable && zovi::is_game_started());
    const bool configurable = !zovi::mods::get_mod_config_schema(mod.mod_id).options.empty();
    details_panel->set_mod_details(mod, get_mod_thumbnail_src(mod), enabled, !locked, auto_enabled || known_issue_version,
                                   configurable, known_issue);
    if (index < entry_buttons.size()) {
        entry_buttons[index]->get_view()->set_style_enabled("checked", true);
        entry_buttons[index]->set_as_primary_focus(true);
    }
}

void ModMenu::toggle_active_mod(bool enabled) {
    if (active_mod_index < 0 || static_cast<std::size_t>(active_mod_index) >= mod_details.size()) return;
    zovi::mods::enable_mod(mod_details[static_cast<std::size_t>(active_mod_index)].mod_id, enabled);
    // The whole list is redrawn rather than the one entry, so an entry whose auto-enabled state
    // differs after the call is corrected too.
    update_opacities();
}

void ModMenu::update_opacities() {
    for (std::size_t k = 0; k < entry_buttons.size() && k < mod_details.size(); ++k)
        entry_buttons[k]->get_view()->set_opacity(is_on(mod_details[k].mod_id) ? 1.0f : 0.5f);
}

ModEntrySpacer* ModMenu::slot_spacer(std::uint32_t target, std::uint32_t dragged) const {
    // Maps a drop index to the gap to open. The hidden dragged entry still has its place in the
    // list, so moving down needs the gap after the target: dragging entry 0 of A B C D to 2 opens
    // spacer 3, between C and D, and gives B C A D. Moving entry 3 to 1 opens spacer 1, above
    // entry 1.
    const std::size_t slot = dragged < target ? target + 1 : target;
    return slot < spacers.size() ? spacers[slot] : spacers.back();
}

void ModMenu::mod_dragged(std::uint32_t i, EventDrag drag) {
    if (i >= entry_buttons.size() || i >= mod_details.size()) return;
    const std::size_t n = entry_buttons.size();
    ModEntryButton* entry = entry_buttons[i];
    switch (drag.phase) {
        case DragPhase::Start: {
            const float menu_top = get_absolute_top();
            // Positions and sizes are read before the entry is hidden and the gaps open, so
            // entry_tops describes the undisturbed list and Move compares against fixed values.
            for (std::size_t k = 0; k < n; ++k) entry_tops[k] = entry_buttons[k]->get_offset_top();
            const float width = entry->get_client_width(), height = entry->get_client_height();
            const float top = entry->get_absolute_top();
            entry->set_display(Display::None);
            entry->get_view()->set_style_enabled("focus", false);
            entry->get_view()->queue_update();
            floating_view->set_display(Display::Flex);
            floating_view->set_mod_details(mod_details[i]);
            floating_view->get_image()->set_src(get_mod_thumbnail_src(mod_details[i]));
            floating_view->set_opacity(is_on(mod_details[i].mod_id) ? 1.0f : 0.5f);
            floating_view->set_left(0, Unit::Px);
            // Subtracting the menu's top turns an absolute position into one relative to the menu,
            // which is the floating view's positioned parent.
            floating_view->set_top(top - menu_top, Unit::Px);
            floating_view->set_width(width, Unit::Px);
            floating_view->set_height(height, Unit::Px);
            drag_start_x = drag.x;
            drag_start_y = drag.y;
            dragged_entry_top = top;
            drop_target = i;
            // The gap opens at once, without animation, because it replaces the entry that was
            // just hidden; the entries below stay where they were.
            spacers[i]->snap_to(kSlotHeight);
            spacers[i]->set_highlighted(true);
            spacers.back()->snap_to(kSlotHeight);
            break;
        }
        case DragPhase::Move: {
            const float menu_top = get_absolute_top();
            const float scroll = list->get_scroll_top();
            const float dy = drag.y - drag_start_y;
            floating_view->set_left(0, Unit::Px);
            floating_view->set_top(dy + dragged_entry_top - menu_top, Unit::Px);
            float best = std::numeric_limits<float>::max();
            std::uint32_t t = 0;
            for (std::size_t k = 0; k < n; ++k) {
                // The floating view's position is converted into list coordinates by adding the
                // scroll offset, so dragging still finds the right entry in a scrolled list.
                const float distance = std::fabs(dy + dragged_entry_top + scroll - menu_top - entry_tops[k]);
                // The tops increase down the list, so the search can stop when the distance no
                // longer shrinks. With tops 0, 128 and 256 and a position of 150 the distances are
                // 150, 22 and 106, giving index 1. On a tie the upper entry wins.
                if (!(distance < best)) break;
                best = distance;
                t = static_cast<std::uint32_t>(k);
            }
            // Gaps are animated only when the target changes; restarting them on every pointer
            // move would keep resetting their clock.
            if (t != drop_target) {
                ModEntrySpacer* old = slot_spacer(drop_target, i);
                old->animate_to(0);
                old->set_highlighted(false);
                drop_target = t;
                ModEntrySpacer* now = slot_spacer(t, i);
                now->animate_to(kSlotHeight);
                now->scroll_into_view(true);
                now->set_highlighted(true);
            }
            break;
        }
        case DragPhase::End: {
            entry->set_display(Display::Block);
            // The buttons stay in place and are given new contents below, so button i will show
            // another mod if the order changed; mod_selected then checks the button at the drop
            // position.
            entry->get_view()->set_style_enabled("checked", false);
            entry->set_as_primary_focus(false);
            ModEntrySpacer* slot = slot_spacer(drop_target, i);
            slot->snap_to(0);
            slot->set_highlighted(false);
            floating_view->set_display(Display::None);
            // The mod id is read from the old order, so this has to come before mod_details is
            // reloaded.
            zovi::mods::set_mod_index(game_mod_id, mod_details[i].mod_id, drop_target);
            mod_details = zovi::mods::get_mod_details(game_mod_id);
            // Bounded by both counts, since the reloaded list need not have as many mods as there
            // are buttons.
            for (std::size_t k = 0; k < n && k < mod_details.size(); ++k) {
                ModEntryView* view = entry_buttons[k]->get_view();
                view->set_mod_details(mod_details[k]);
                view->get_image()->set_src(get_mod_thumbnail_src(mod_details[k]));
                view->set_opacity(is_on(mod_details[k].mod_id) ? 1.0f : 0.5f);
            }
            mod_selected(drop_target);
            // For a drop on the last place, such as index 4 of 5, the list scrolls to its very
            // end. The end spacer is collapsed only afterwards, so it still has its height when
            // the scroll is requested.
            if (drop_target + 1 < n) entry_buttons[drop_target]->scroll_into_view(true);
            else spacers.back()->scroll_into_view(true);
            spacers.back()->snap_to(0);
            break;
        }
    }
}

void ModMenu::process_event(const Event& e) {
    if (e.type != EventType::Update) return;
    // Refreshes asked for through request_refresh are done here, during the menu's own update, and
    // not in the caller's stack.
    if (refresh_pending) {
        refresh_mods(rescan_requested);
        refresh_pending = false;
    }
    if (zovi::is_game_started()) {
        // Installing and rescanning are closed off once the game runs; refresh_mods makes the same
        // check for requests that do not come from the button.
        install_button->set_enabled(false);
        refresh_button->set_enabled(false);
    }
    if (active_mod_index >= 0 && static_cast<std::size_t>(active_mod_index) < mod_details.size()) {
        const zovi::mods::ModDetails& mod = mod_details[static_cast<std::size_t>(active_mod_index)];
        if (zovi::mods::is_mod_auto_enabled(mod.mod_id) || zovi::mods::is_mod_known_issue_version(mod.mod_id, mod.version) ||
            (!mod.runtime_toggleable && zovi::is_game_started()))
            details_panel->disable_toggle();
    }
}

void ModMenu::refresh_mods(bool rescan) {
    // Images are released under the names they were queued with, before create_mod_list queues the
    // thumbnails again and refills the set.
    for (const std::string& source : loaded_thumbnails) release_image(source);
    loaded_thumbnails.clear();
    if (rescan && !zovi::is_game_started()) {
        // The scan destroys the Configs, so the page showing one must be gone first. After the
        // game has started no scan takes place, and just the list is rebuilt from the loader's
        // current data.
        drop_mod_config_page();
        zovi::mods::scan_mods();
    }
    mod_details = zovi::mods::get_mod_details(game_mod_id);
    create_mod_list();
}

void ModMenu::open_install_dialog() {
    open_file_dialog_multiple([](bool chosen, const std::list<std::filesystem::path>& files) {
        if (!chosen || files.empty()) return;
        // drop_files runs with the caller's context closed, and that context is reopened
        // afterwards if there was one. A cancelled dialog or an empty choice has already returned.
        ContextId previous = try_close_current_context();
        drop_files(files);
        if (!(previous == ContextId::null())) previous.open();
    });
}

// ---- Mod-config modal -------------------------------------------------------------------------

void ModMenu::request_refresh(bool rescan) {
    refresh_pending = true;
    rescan_requested = rescan;
    queue_update();
}

void ModMenu::mod_configure_requested() {
    if (active_mod_index < 0 || static_cast<std::size_t>(active_mod_index) >= mod_details.size()) return;
    // A copy, because the on-close callback keeps the mod's details and the menu's list may be
    // reloaded or destroyed while the modal is open.
    const zovi::mods::ModDetails mod = mod_details[static_cast<std::size_t>(active_mod_index)];
    zovi::config::Config* config = zovi::mods::get_mod_config(mod.mod_id);
    if (config == nullptr || mod_config_modal == nullptr) return;
    Modal* modal = mod_config_modal;
    ContextId previous = try_close_current_context();
    ContextId c = modal->get_context();
    c.open();
    ContextId menu_context = previous;
    // The callback captures the Config as a raw pointer. That holds because drop_mod_config_page
    // closes the modal, and so runs this, before a scan or a cleared list destroys the Config.
    modal->set_on_close_callback([mod, config, menu_context]() mutable {
        // The page's changes are committed under the loader's lock; its save thread writes the file.
        {
            zovi::mods::ModConfigLock lock;
            // Only a Config that asks for confirmation has its option values committed here, one
            // by one.
            if (config->requires_confirmation)
                for (const zovi::config::ConfigOption& option : config->get_config_schema().options)
                    config->commit_option_value(option.id);
        }
        zovi::mods::queue_mod_config_save(mod.mod_id);
        // The settings modal rebuilds its Mods page on every tab change, possibly while this modal
        // is shown: the button to focus is the one of the menu that is there now, if any.
        if (!(menu_context == ContextId::null()) && current_mod_menu != nullptr) {
            // The configure button lives in the menu's context, so the context open now is swapped
            // for that one while the focus is set, then restored.
            ContextId own = try_close_current_context();
            menu_context.open();
            current_mod_menu->get_details_panel()->get_configure_button()->focus();
            menu_context.close();
            if (!(own == ContextId::null())) own.open();
        }
        const ModMenuLinks& links = get_mod_menu_links();
        if (!links.is_hd_texture_pack_option) return;
        // The value is fetched under the config lock but acted on after the lock is released, so
        // the texture pack handlers do not run while it is held. It stays empty when no option
        // matches.
        std::optional<std::uint32_t> pack_value;
        {
            zovi::mods::ModConfigLock lock;
            for (const zovi::config::ConfigOption& option : config->get_config_schema().options) {
                if (!links.is_hd_texture_pack_option(option, true)) continue;
                // The first matching option decides. Its value must hold a 32-bit unsigned number,
                // or std::get throws.
                pack_value = std::get<std::uint32_t>(config->get_option_value(option.id));
                break;
            }
        }
        if (!pack_value) return;
        // 0 means that the pack is off and other values mean that it is on; a handler that is not
        // set is skipped.
        if (*pack_value == 0) {
            if (links.secondary_disable_texture_pack) links.secondary_disable_texture_pack(mod);
        } else if (links.secondary_enable_texture_pack) {
            links.secondary_enable_texture_pack(mod);
        }
    });

    Element* row = modal->header->left;
    // The modal is shared between mods, so its header and body are emptied and rebuilt each time
    // it is opened for one.
    row->clear_children();
    row->set_padding(16);
    row->set_padding_left(20);
    row->set_gap(24);
    row->set_flex(1, 1, 100, Unit::Percent);
    Button* back = c.create_element<Button>(row, std::string("Back"), ButtonStyle::Secondary, 48);
    back->add_pressed_callback([modal] { modal->close(); });
    // Back takes two presses when the focus is elsewhere: the first moves it to the Back button,
    // the second closes the modal.
    modal->set_menu_action(MenuAction::Back, [back, modal] {
        if (modal->get_context().get_focused_element() == back) modal->close();
        else back->focus();
    }, "");
    c.create_element<Label>(row, mod.display_name, theme::Typography::Header3);

    modal->body->clear_children();
    // The hooks on the previously shown Config are removed before the pointer to it is
    // overwritten. The new ones are set before the page is built, so they are in place when it
    // first uses the Config.
    if (shown_mod_config != nullptr) clear_config_lock(shown_mod_config);
    shown_mod_config = config;
    set_config_lock(config, [] { zovi::mods::lock_mod_config(); }, [] { zovi::mods::unlock_mod_config(); });
    c.create_element<ConfigPageOptionsMenu>(modal->body, config, false);

    modal->open();
    back->focus();
    c.close();
    if (!(previous == ContextId::null())) previous.open();
}

// ---- Module -----------------------------------------------------------------------------------

ModMenu* get_current_mod_menu() { return current_mod_menu; }
Modal* get_mod_config_modal() { return mod_config_modal; }

void update_mod_menu() {
    std::lock_guard ui(ui_mutex());
    // Checked under the mutex that is still held when the pointer is used, so code that takes the
    // same mutex cannot clear it in between.
    if (current_mod_menu == nullptr) return;
    in_modal_context([] { current_mod_menu->queue_update(); });
}

void refresh_mod_menu(bool rescan) {
    std::lock_guard ui(ui_mutex());
    if (current_mod_menu == nullptr) return;
    in_modal_context([rescan] {
        // The rebuild is only requested here; it happens in the menu's next update.
        current_mod_menu->request_refresh(rescan);
    });
}

ModMenuLinks& get_mod_menu_links() {
    // Created on first use and shared by reference, so changes made through it are seen by later
    // lookups.
    static ModMenuLinks links;
    return links;
}

void set_mod_menu_links(ModMenuLinks links) { get_mod_menu_links() = std::move(links); }

void fill_mod_menu_screen_links(ScreenLinks& links) {
    // The settings modal calls this builder when it needs the Mods page, so a new ModMenu is
    // constructed for each build.
    config::set_tab_page_builder(config::TabPage::Mods,
                                 [](ContextId context, Element* parent) { context.create_element<ModMenu>(parent); });
    links.refresh_mod_menu = [] { refresh_mod_menu(true); };
    links.update_mod_menu = [] { update_mod_menu(); };
    // Clearing the mod list destroys the mods' Configs: the mod-config page goes first.
    links.clear_mod_list = [clear = std::move(links.clear_mod_list)] {
        {
            std::lock_guard ui(ui_mutex());
            drop_mod_config_page();
        }
        // Called after the UI mutex taken above has been released; an empty handler is skipped.
        if (clear) clear();
    };
}

void fill_mod_menu_settings_links(config::SettingsLinks& links) {
    // Unlike the screen link, which always asks for a rescan, this one passes on the caller's
    // choice.
    links.refresh_mod_menu = [](bool rescan) { refresh_mod_menu(rescan); };
}

void reset_mod_menu() {
    std::lock_guard ui(ui_mutex());
    // Only the module's pointers are forgotten here; the menu and the modal are neither closed nor
    // destroyed, and the modal's on-close callback is not run.
    current_mod_menu = nullptr;
    mod_config_modal = nullptr;
    if (shown_mod_config != nullptr) clear_config_lock(shown_mod_config);
    shown_mod_config = nullptr;
}

}  // namespace zoviui
