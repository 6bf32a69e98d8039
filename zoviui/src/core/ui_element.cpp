/*
 * Ties UI elements to engine elements: it creates and removes the engine side, turns engine events
 * into Event values and carries styles, text and the disabled state across. ProcessEvent gathers
 * Events while the context of the element's document is open and passes them to handle_event,
 * which queues the callbacks for run_queued_ui_callbacks and calls process_event at once. Creating
 * an element from a tag, destroying children and setting text use the current context, so one must
 * be open. base points to the engine element, while owned holds it just as long as no engine tree
 * does.
 */
#include "zoviui/src/core/ui_element.h"

#include <algorithm>
#include <stdexcept>

#include "concurrentqueue/concurrentqueue.h"
#include "uiengine/context.h"
#include "uiengine/controls.h"
#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_events.h"

namespace zoviui {

namespace {

// Holds copies and an id instead of an Element pointer, so an entry can outlive the element that
// queued it.
struct QueuedCallback {
    ResourceId element;
    Event event;
    UICallback callback;
};

moodycamel::ConcurrentQueue<QueuedCallback>& callback_queue() {
    static moodycamel::ConcurrentQueue<QueuedCallback> queue;
    return queue;
}

// The engine event names of each wanted kind.
struct Listened {
    EventType type;
    std::vector<const char*> names;
};
// Enable and Update have no row, as no engine event stands for them here; Navigate and MenuAction
// share the keydown that register_event_listeners adds. For default_events, 30 = 2 + 4 + 8 + 16,
// the listeners are click, focus, blur, mouseover and mouseout; the 16 is Enable and adds none.
const Listened listened_kinds[] = {
    {EventType::Click, {"click"}},
    {EventType::MouseButton, {"mousedown", "mouseup"}},
    {EventType::Focus, {"focus", "blur"}},
    {EventType::Hover, {"mouseover", "mouseout"}},
    {EventType::Drag, {"drag", "dragstart", "dragend"}},
    {EventType::Text, {"change"}},
};

}  // namespace

void queue_ui_callback(ResourceId id, const Event& event, const UICallback& callback) {
    callback_queue().enqueue({id, event, callback});
}

void run_queued_ui_callbacks() {
    QueuedCallback c;
    while (callback_queue().try_dequeue(c))
        if (c.callback.function) c.callback.function(c.element, c.event, c.callback.data);
}

// The document of the open context creates the engine element. With a parent, ownership moves into
// the engine tree and owned is left empty; without one, owned keeps it. The destructor reads this
// difference to decide whether to take the element out of a tree.
Element::Element(ResourceId rid, Element* parent_element, std::uint32_t mask, const std::string& tag,
                 bool text_allowed)
    : Style(rid), can_set_text(text_allowed) {
    ContextId context = get_current_context();
    uie::ElementDocument* document = context.get_document();
    owned = document->CreateElement(tag);
    if (parent_element != nullptr) {
        base = parent_element->base->AppendChild(std::move(owned));
        parent_element->add_child_record(this);
        parent = parent_element;
    } else {
        base = owned.get();
    }
    set_display(Display::Block);
    set_property(uie::PropertyId::BoxSizing, uie::Property(1, uie::Unit::KEYWORD));
    register_event_listeners(mask);
}

Element::Element(ResourceId rid, uie::Element* element) : Style(rid), base(element), is_wrapper(true) {}

Element::~Element() {
    // No event reaches an object being destroyed (taking the element out of the tree blurs it).
    callbacks.clear();
    for (const std::string& n : listened_) base->RemoveEventListener(n, this);
    if (is_wrapper) return;
    // Just the text list is cleaned here. A plain parent's children list would keep the pointer,
    // so clear_children and remove_child drop the entry before they destroy the child.
    if (parent != nullptr && parent->can_set_text) std::erase(parent->text_children_, this);
    release_text_children();
    if (!children.empty()) clear_children();
    if (owned == nullptr && base != nullptr) {
        if (uie::Element* p = base->GetParentNode()) {
            uie::ElementPtr taken = p->RemoveChild(base);
            taken.reset();
        }
    }
}

// Elements under a text-carrying parent go to a separate list, so clear_children,
// propagate_disabled and the navigation walks do not reach them. A wrapper's children are also
// given to the context, since the wrapper's destructor does not destroy them.
void Element::add_child_record(Element* child) {
    if (can_set_text) {
        text_children_.push_back(child);
        return;
    }
    children.push_back(child);
    if (is_wrapper) get_current_context().add_loose_element(child);
}

// The elements live on without a parent. Clearing that pointer keeps their destructors from
// reaching back to this object, which may be gone by then.
void Element::release_text_children() {
    std::vector<Element*> taken = std::move(text_children_);
    text_children_.clear();
    for (Element* child : taken) {
        if (child->owned == nullptr && child->base != nullptr)
            if (uie::Element* p = child->base->GetParentNode()) child->owned = p->RemoveChild(child->base);
        child->parent = nullptr;
    }
}

// property_map keeps the value even without a base, because apply_styles starts from it to bring
// back the plain look after a state style goes off.
void Element::set_property(uie::PropertyId pid, const uie::Property& property) {
    if (base != nullptr) base->SetProperty(pid, property);
    property_map[pid] = property;
}

void Element::clear_property(uie::PropertyId pid) {
    if (base != nullptr) base->RemoveProperty(pid);
    property_map.erase(pid);
}

void Element::register_event_listeners(std::uint32_t mask) {
    events_enabled = mask;
    if (base == nullptr) return;
    auto listen = [&](const char* n) {
        base->AddEventListener(n, this, false);
        listened_.emplace_back(n);
    };
    for (const Listened& l : listened_kinds)
        if (mask & event_bit(l.type))
            for (const char* n : l.names) listen(n);
    if (mask & (event_bit(EventType::Navigate) | event_bit(EventType::MenuAction))) listen("keydown");
}

void Element::handle_event(const Event& event) {
    for (const UICallback& c : callbacks) queue_ui_callback(resource_id, event, c);
    process_event(event);
}

void Element::queue_update() { get_current_context().queue_element_update(resource_id); }

Document* Element::root_document() {
    if (!has_open_context()) return nullptr;
    return get_current_context().get_root_element();
}

// Opens the context of the element's own document, because handlers and root_document read the
// current one, and restores the previous context at the end. The first switch also takes events
// that bubble up, so a click on a child counts; the second takes just those aimed at this element,
// so a child's focus is not mistaken for its own.
void Element::ProcessEvent(uie::Event& rml) {
    ContextId previous = try_close_current_context();
    ContextId own = base != nullptr ? get_context_by_document(base->GetOwnerDocument()) : ContextId::null();
    bool opened = false;
    if (!(own == ContextId::null())) opened = own.open_if_not_already();

    std::vector<Event> made;
    const uie::EventId kind = rml.GetId();
    const float mx = rml.GetParameter<float>("mouse_x", 0.0f);
    const float my = rml.GetParameter<float>("mouse_y", 0.0f);
    switch (kind) {
        case uie::EventId::Mousedown:
        case uie::EventId::Mouseup: {
            // The default 3 lies outside 0 to 2, so an event without a button number makes no
            // Event.
            const int button = rml.GetParameter<int>("button", 3);
            if (button >= 0 && button <= 2)
                made.push_back(Event::mouse_button(mx, my, static_cast<std::uint32_t>(button),
                                                   kind == uie::EventId::Mousedown));
            break;
        }
        case uie::EventId::Click: made.push_back(Event::click(mx, my)); break;
        case uie::EventId::Drag: made.push_back(Event::drag(mx, my, DragPhase::Move)); break;
        case uie::EventId::Keydown: {
            const int key = rml.GetParameter<int>("key_identifier", 0);
            bool handled = false;
            // handle_key_navigation gets the key first, and a true result stops both Navigate and
            // MenuAction. Otherwise 91 gives Navigate Up, while 72 matches no case here, goes on
            // to the menu table and gives Accept if MenuAction is wanted.
            if (events_enabled & event_bit(EventType::Navigate)) {
                if (handle_key_navigation(rml)) {
                    handled = true;
                } else {
                    switch (key) {
                        case 90: made.push_back(Event::navigate(NavDirection::Left)); break;
                        case 91: made.push_back(Event::navigate(NavDirection::Up)); break;
                        case 92: made.push_back(Event::navigate(NavDirection::Right)); break;
                        case 93: made.push_back(Event::navigate(NavDirection::Down)); break;
                        default: break;
                    }
                }
            }
            if (!handled && (events_enabled & event_bit(EventType::MenuAction))) {
                const MenuAction action = get_menu_action_for_key(key);
                if (action != MenuAction::None) made.push_back(Event::menu_action(action));
            }
            break;
        }
        default: break;
    }
    if (rml.GetPhase() == uie::EventPhase::Target) {
        switch (kind) {
            case uie::EventId::Mouseover:
                made.push_back(Event::hover(true));
                if (get_focusability() == 1)
                    if (Document* root = root_document()) root->set_hovered_element(this);
                break;
            case uie::EventId::Mouseout: made.push_back(Event::hover(false)); break;
            case uie::EventId::Focus:
                made.push_back(Event::focus(true));
                if (Document* root = root_document(); root != nullptr && root != this) root->queue_focus_capture(this);
                break;
            case uie::EventId::Blur: made.push_back(Event::focus(false)); break;
            case uie::EventId::Dragstart: made.push_back(Event::drag(mx, my, DragPhase::Start)); break;
            case uie::EventId::Dragend: made.push_back(Event::drag(mx, my, DragPhase::End)); break;
            case uie::EventId::Change:
                if ((events_enabled & event_bit(EventType::Text)) && base->HasAttribute("value"))
                    made.push_back(Event::text(base->GetAttribute("value")));
                break;
            default: break;
        }
    }
    for (const Event& e : made) handle_event(e);

    if (opened) own.close();
    if (!(previous == ContextId::null())) previous.open();
}

// The list is emptied before the first destroy, so code that runs during destruction finds no
// pointers to dead children.
void Element::clear_children() {
    if (children.empty()) return;
    ContextId context = get_current_context();
    std::vector<Element*> taken = std::move(children);
    children.clear();
    for (Element* child : taken) context.destroy_resource(child);
}

// With destroy false just the record goes: the engine element stays in its tree and parent is
// unchanged.
bool Element::remove_child(ResourceId child_id, bool destroy) {
    ContextId context = get_current_context();
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (!((*it)->resource_id == child_id)) continue;
        Element* child = *it;
        children.erase(it);
        if (destroy) context.destroy_resource(child);
        return true;
    }
    return false;
}

// An element without a parent is left alone, and new_parent must not be null. The old record can
// be in either of the parent's lists, so both are searched. The engine element passes through
// owned between the two trees.
void Element::set_parent(Element* new_parent) {
    if (parent == nullptr) return;
    auto& siblings = parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if ((*it)->resource_id == resource_id) {
            siblings.erase(it);
            break;
        }
    std::erase(parent->text_children_, this);
    owned = parent->base->RemoveChild(base);
    base = new_parent->base->AppendChild(std::move(owned));
    parent = new_parent;
    new_parent->add_child_record(this);
}

Element Element::get_child_by_tag_name(const std::string& tag) {
    const int n = base->GetNumChildren(true);
    for (int i = 0; i < n; ++i) {
        uie::Element* c = base->GetChild(i);
        if (c != nullptr && c->GetTagName() == tag) return Element(ResourceId{0}, c);
    }
    throw std::runtime_error("Select element has no child with the specified tag name");
}

Element* Element::find_navigation_container() {
    for (Element* p = parent; p != nullptr; p = p->parent)
        if (p->is_navigation_container) return p;
    return nullptr;
}

void Element::add_style(Style* style, std::string_view style_name) { add_style(style, {style_name}); }

// A style applies once all its names are enabled; inactive_counts holds how many are still off, at
// the same index as in styles. With two names and one on, the count is 1, and enabling the other
// makes it 0. Nothing is applied before the next apply_styles.
void Element::add_style(Style* style, std::initializer_list<std::string_view> names) {
    const auto index = static_cast<std::uint32_t>(styles.size());
    int inactive = 0;
    for (std::string_view n : names) {
        name_to_style.emplace(std::string(n), index);
        if (enabled_names.count(std::string(n)) == 0) ++inactive;
    }
    styles.push_back(style);
    inactive_counts.push_back(inactive);
}

// Writes property_map first and then the active styles in the order they were added, so a later
// style wins on a shared property. The styles bypass set_property, which keeps property_map as the
// plain look. Nothing is removed here, so a property set by a state style needs a plain value to
// return to.
void Element::apply_styles() {
    if (base == nullptr) return;
    auto apply = [&](const std::map<uie::PropertyId, uie::Property>& map) {
        for (const auto& [pid, property] : map) {
            const uie::Property* local = base->GetLocalProperty(pid);
            if (local == nullptr || local->unit != property.unit || !(*local == property))
                base->SetProperty(pid, property);
        }
    };
    apply(property_map);
    for (std::size_t i = 0; i < styles.size(); ++i)
        if (inactive_counts[i] == 0) apply(styles[i]->get_properties());
}

void Element::set_style_enabled(std::string_view style_name, bool enable) {
    const std::string key(style_name);
    const bool present = enabled_names.count(key) != 0;
    // Repeating a state must not touch the counts: a second enable would bring a 0 to -1, and the
    // style would stop applying.
    if (present == enable) return;
    if (enable) enabled_names.insert(key);
    else enabled_names.erase(key);
    auto range = name_to_style.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) inactive_counts[it->second] += enable ? -1 : 1;
    apply_styles();
}

bool Element::is_style_enabled(std::string_view style_name) const {
    return enabled_names.count(std::string(style_name)) != 0;
}

// Works in one pass, so an ampersand it writes is not escaped again. Entities already in the text
// are escaped too, so pass raw text.
std::string Element::escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "<br/>"; break;
            default: out += c; break;
        }
    }
    return out;
}

void Element::set_text(std::string_view text) {
    if (!can_set_text) return;
    get_current_context().set_text(this, escape_text(text));
}

void Element::set_text_unsafe(std::string_view text) {
    if (!can_set_text) return;
    get_current_context().set_text(this, std::string(text));
}

void Element::set_src(std::string_view src) { base->SetAttribute("src", std::string(src)); }
void Element::set_attribute(const std::string& attribute, const std::string& value) {
    base->SetAttribute(attribute, value);
}
void Element::set_value_attribute(const std::string& value) { base->SetAttribute("value", value); }
void Element::set_select_value(std::string_view value) {
    if (base->GetTagName() != "select") return;
    if (auto* select = dynamic_cast<uie::ElementFormControlSelect*>(base)) select->SetValue(std::string(value));
}
bool Element::is_pseudo_class_set(const std::string& pseudo) const { return base->IsPseudoClassSet(pseudo); }
void Element::set_id(const std::string& value) {
    id = value;
    if (base != nullptr) base->SetId(value);
}

void Element::set_enabled(bool value) {
    enabled = value;
    propagate_disabled(disabled_from_parent);
}

// disabled_from_parent is stored even when the walk stops early, as set_enabled passes it in again
// later. A child with enabled false does not change when its parent is disabled, and it stays off
// when the parent is enabled again. Children receive the combined result, so a disabled element
// disables them too.
void Element::propagate_disabled(bool parent_disabled) {
    disabled_from_parent = parent_disabled;
    const bool disabled = parent_disabled || !enabled;
    if (disabled == disabled_applied) return;
    disabled_applied = disabled;
    if (disabled) base->SetAttribute("disabled", true);
    else base->RemoveAttribute("disabled");
    if (events_enabled & event_bit(EventType::Enable)) handle_event(Event::enable(!disabled));
    for (Element* c : children) c->propagate_disabled(disabled);
}

void Element::set_focusable() {
    set_tab_index_auto();
    set_focus(Focus::Auto);
    for (NavDirection d : {NavDirection::Up, NavDirection::Down, NavDirection::Left, NavDirection::Right})
        set_nav_auto(d);
}

bool Element::focus() { return base->Focus(false); }

// 2 means it cannot take the focus now, 1 that it can, and 0 that its tab index is not Auto.
// Callers compare with 1; do not use the result as a truth value.
int Element::get_focusability() const {
    if (!base->IsVisible() || !enabled || base->GetComputedValues().focus != uie::Style::Focus::Auto) return 2;
    return base->GetComputedValues().tab_index == uie::Style::TabIndex::Auto ? 1 : 0;
}

void Element::set_as_navigation_container(NavigationType type) {
    is_navigation_container = true;
    navigation_type = type;
    if (Element* container = find_navigation_container()) container->nav_children.push_back(this);
}

// Fills the container's list in tree order. With button A, a plain box holding button B, and a
// nested container N holding button C, the outer list becomes A, B, N and N's own list becomes C.
// Hidden or disabled children are left out with all below them, except origin, which is added as
// it is. The list passed in is not cleared here, just those of nested containers.
void Element::collect_nav_children(Element* container, Element* origin) {
    if (!base->IsVisible()) return;
    for (Element* c : children) {
        if (c == origin) {
            container->nav_children.push_back(c);
            continue;
        }
        if (!c->base->IsVisible() || !c->enabled) continue;
        const bool appended = c->get_focusability() == 1 || c->is_navigation_container;
        if (appended) container->nav_children.push_back(c);
        if (c->is_navigation_container) {
            c->nav_children.clear();
            c->collect_nav_children(c, origin);
            if (c->nav_children.empty()) c->collect_focusable_descendants(c);
            // A nested container with nothing to focus is taken out again. It is still the last
            // entry, as the calls above filled c's list and not this one.
            if (c->nav_children.empty() && appended) container->nav_children.pop_back();
        } else {
            c->collect_nav_children(container, origin);
        }
    }
}

// Unlike collect_nav_children, it does not look below an element it has added.
void Element::collect_focusable_descendants(Element* container) {
    for (Element* s : children) {
        if (!s->base->IsVisible() || !s->enabled || s->base->GetComputedValues().focus != uie::Style::Focus::Auto)
            continue;
        if (s->base->GetComputedValues().tab_index == uie::Style::TabIndex::Auto)
            container->nav_children.push_back(s);
        else
            s->collect_focusable_descendants(container);
    }
}

float Element::get_absolute_left() const { return base->GetAbsoluteLeft(); }
float Element::get_absolute_top() const { return base->GetAbsoluteTop(); }
float Element::get_client_width() const { return base->GetClientWidth(); }
float Element::get_client_height() const { return base->GetClientHeight(); }
float Element::get_offset_top() const { return base->GetOffsetTop(); }
float Element::get_scroll_top() const { return base->GetScrollTop(); }
void Element::scroll_into_view(bool smooth) {
    uie::ScrollIntoViewOptions o;
    o.vertical = uie::ScrollAlignment::Nearest;
    o.horizontal = uie::ScrollAlignment::Nearest;
    o.behavior = smooth ? uie::ScrollBehavior::Smooth : uie::ScrollBehavior::Instant;
    base->ScrollIntoView(o);
}

}  // namespace zoviui
