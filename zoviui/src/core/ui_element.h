// The UI's element: a wrapper of one engine element, base of every widget, with its own element
// tree, named state styles, the enabled state, navigation flags and the conversion of engine
// events into the UI's own events; and Document, the root of a context, with arrow navigation.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "uiengine/element.h"
#include "zoviui/src/core/ui_style.h"

namespace zoviui {

enum class EventType : std::uint32_t {
    None = 0, Click = 1, Focus = 2, Hover = 3, Enable = 4, Drag = 5, Text = 6, Update = 7, Navigate = 8,
    MouseButton = 9, MenuAction = 10,
};
constexpr std::uint32_t event_bit(EventType t) { return 1u << static_cast<std::uint32_t>(t); }
// Click, Focus, Hover and Enable: what buttons and toggles want.
constexpr std::uint32_t default_events = 30;

enum class MenuAction : int { None = 0, Accept = 1, Apply = 2, Back = 3, Toggle = 4, TabLeft = 5, TabRight = 6 };
enum class DragPhase : int { Start = 1, Move = 2, End = 3 };
enum class NavigationType : std::uint32_t { Free = 1, Vertical = 2, Horizontal = 3, GridColumn = 4, GridRow = 5 };

struct EventClick { float x = 0, y = 0; };
struct EventFocus { bool active = false; };
struct EventHover { bool active = false; };
struct EventEnable { bool active = false; };
struct EventDrag { float x = 0, y = 0; DragPhase phase = DragPhase::Move; };
struct EventText { std::string text; };
struct EventNavigate { NavDirection direction = NavDirection::Up; };
struct EventMouseButton { float x = 0, y = 0; std::uint32_t button = 0; bool pressed = false; };
struct EventMenuAction { MenuAction action = MenuAction::None; };
struct EventUpdate {};

using ElementValue = std::variant<std::uint32_t, float, double, std::monostate>;

struct Event {
    EventType type = EventType::None;
    std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
                 EventMouseButton, EventMenuAction, EventUpdate>
        variant;

    static Event click(float x, float y) { return {EventType::Click, EventClick{x, y}}; }
    static Event focus(bool a) { return {EventType::Focus, EventFocus{a}}; }
    static Event hover(bool a) { return {EventType::Hover, EventHover{a}}; }
    static Event enable(bool a) { return {EventType::Enable, EventEnable{a}}; }
    static Event drag(float x, float y, DragPhase p) { return {EventType::Drag, EventDrag{x, y, p}}; }
    static Event text(std::string t) { return {EventType::Text, EventText{std::move(t)}}; }
    static Event update() { return {EventType::Update, EventUpdate{}}; }
    static Event navigate(NavDirection d) { return {EventType::Navigate, EventNavigate{d}}; }
    static Event mouse_button(float x, float y, std::uint32_t b, bool p) {
        return {EventType::MouseButton, EventMouseButton{x, y, b, p}};
    }
    static Event menu_action(MenuAction a) { return {EventType::MenuAction, EventMenuAction{a}}; }
};

// A callback queued with every event of its element (for code outside the UI, such as mods); the
// draw hook runs the queued ones on the UI thread.
struct UICallback {
    std::function<void(ResourceId, const Event&, int)> function;
    int data = 0;
};
void queue_ui_callback(ResourceId id, const Event& event, const UICallback& callback);
// Runs every queued callback (UI thread).
void run_queued_ui_callbacks();

class Document;

class Element : public Style, public uie::EventListener {
public:
    Element(ResourceId id, Element* parent, std::uint32_t events_enabled = 0, const std::string& tag = "div",
            bool can_set_text = false);
    // Wraps an engine element that someone else owns (a document, or a part of a control).
    Element(ResourceId id, uie::Element* element);
    ~Element() override;

    void set_property(uie::PropertyId id, const uie::Property& property) override;
    void clear_property(uie::PropertyId id) override;
    bool is_element() override { return true; }
    virtual bool handle_key_navigation(uie::Event&) { return false; }
    virtual ElementValue get_input_value() { return std::monostate{}; }
    virtual void set_input_value(const ElementValue&) {}
    virtual std::string_view get_type_name() { return "Element"; }
    virtual void set_text(std::string_view text);

    void ProcessEvent(uie::Event& event) override;

    void register_event_listeners(std::uint32_t mask);
    void handle_event(const Event& event);
    void queue_update();
    void add_callback(UICallback callback) { callbacks.push_back(std::move(callback)); }

    // Program tree.
    void clear_children();
    bool remove_child(ResourceId id, bool destroy);
    void set_parent(Element* new_parent);
    Element get_child_by_tag_name(const std::string& tag);
    Element* find_navigation_container();
    Element* get_parent() const { return parent; }
    const std::vector<Element*>& get_children() const { return children; }

    // State styles.
    void add_style(Style* style, std::string_view name);
    void add_style(Style* style, std::initializer_list<std::string_view> names);
    void apply_styles();
    void set_style_enabled(std::string_view name, bool enable);
    bool is_style_enabled(std::string_view name) const;

    void set_text_unsafe(std::string_view text);
    void set_src(std::string_view src);
    void set_attribute(const std::string& name, const std::string& value);
    void set_value_attribute(const std::string& value);
    void set_select_value(std::string_view value);
    bool is_pseudo_class_set(const std::string& name) const;
    void set_id(const std::string& value);

    void set_enabled(bool value);
    bool is_enabled() const { return enabled && !disabled_from_parent; }

    void set_focusable();
    bool focus();
    int get_focusability() const;
    void set_as_navigation_container(NavigationType type);
    void collect_nav_children(Element* container, Element* origin);
    void collect_focusable_descendants(Element* container);
    void set_as_primary_focus(bool value) { is_primary_focus = value; }
    void set_nav_wrapping(bool value) { wraps = value; }

    float get_absolute_left() const;
    float get_absolute_top() const;
    float get_client_width() const;
    float get_client_height() const;
    float get_offset_top() const;
    float get_scroll_top() const;
    void scroll_into_view(bool smooth);

    // Escapes text for markup: & < > " and line feeds.
    static std::string escape_text(std::string_view text);

    uie::Element* base = nullptr;
    uie::ElementPtr owned;
    std::uint32_t events_enabled = 0;
    std::string id;
    std::string name;
    bool is_wrapper = false;
    bool is_navigation_container = false;
    bool wraps = false;
    NavigationType navigation_type = NavigationType::Free;
    bool is_primary_focus = false;
    std::vector<Element*> nav_children;

protected:
    virtual void process_event(const Event& /*event*/) {}
    Document* root_document();

    std::vector<Style*> styles;
    std::vector<int> inactive_counts;
    std::unordered_set<std::string> enabled_names;
    std::unordered_multimap<std::string, std::uint32_t> name_to_style;
    std::vector<UICallback> callbacks;
    Element* parent = nullptr;
    std::vector<Element*> children;
    bool enabled = true;
    bool disabled_applied = false;
    bool disabled_from_parent = false;
    bool can_set_text = false;

private:
    friend struct ContextId;
    void add_child_record(Element* child);
    // Takes the engine elements of the elements made under this text-carrying element out of its
    // engine tree, each into the ownership of its element, before that tree's children go.
    void release_text_children();
    void propagate_disabled(bool parent_disabled);
    std::vector<std::string> listened_;
    std::vector<Element*> text_children_;  // made under this text-carrying element, not its children
};

struct NavigationRequest {
    Element* origin = nullptr;
    int step = 1;
    int axis = 2;
    NavDirection direction = NavDirection::Down;
};

class Document : public Element {
public:
    Document(ResourceId id, uie::ElementDocument* document);
    ~Document() override;
    std::string_view get_type_name() override { return "Document"; }
    bool handle_key_navigation(uie::Event& event) override;

    // Queues the Update that remembers the focus; `received` is the element that just took it.
    void queue_focus_capture(Element* received = nullptr);
    void forget_element(Element* element);
    Element* get_remembered_focus() const { return remembered_focus; }
    void set_remembered_focus(Element* element) { remembered_focus = element; }
    Element* get_hovered_element() const { return hovered; }
    void set_hovered_element(Element* element) { hovered = element; }

    // The walk up the navigation tree of one request (exposed for tests).
    Element* find_next(const NavigationRequest& request, Element* p, int column = -1);
    Element* enter(const NavigationRequest& request, Element* r);

protected:
    void process_event(const Event& event) override;

private:
    Element* remembered_focus = nullptr;
    bool focus_capture_pending = false;
    Element* focus_received = nullptr;
    Element* hovered = nullptr;
};

bool navigation_type_matches(NavigationType type, int axis);
uie::Element* find_first_focusable(uie::Element* element, bool forward);
uie::Element* find_next_focusable(uie::Element* from, bool forward);

}  // namespace zoviui
