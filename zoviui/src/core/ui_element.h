// The UI's own objects over engine elements: Style (a property store), Element (a wrapper of one
// engine element, base of every widget) and Document (the root of a context). The widget layer
// builds its setters, events and navigation on these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "uiengine/element.h"

namespace zoviui {

// Names a style or element inside its context; bit 30 marks elements.
struct ResourceId {
    std::uint32_t slot_id = 0xFFFFFFFFu;
    static constexpr std::uint32_t element_bit = 1u << 30;
    bool is_element() const { return (slot_id & element_bit) != 0; }
    bool operator==(const ResourceId&) const = default;
};

enum class EventType : int {
    None = 0, Click = 1, Focus = 2, Hover = 3, Enable = 4, Drag = 5, Text = 6, Update = 7, Navigate = 8,
    MouseButton = 9, MenuAction = 10,
};

using ElementValue = std::variant<std::uint32_t, float, double, std::monostate>;

struct Event {
    EventType type = EventType::None;
    // Kind-specific payload; the widget layer fills the kinds it sends.
    std::variant<std::monostate, bool, int, float, std::string> payload;
};

class Style {
public:
    Style() = default;
    virtual ~Style() = default;
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;
    virtual bool is_element() { return false; }

protected:
    std::unordered_map<uie::PropertyId, uie::Property> property_map;
};

class Element : public Style {
public:
    // Wraps an engine element that someone else owns (a document, or an element of a template).
    explicit Element(uie::Element* base);
    ~Element() override;

    bool is_element() override { return true; }
    virtual std::string_view get_type_name() { return "Element"; }
    void set_id(const std::string& id);

    // Event handling: the entry the context uses for queued updates.
    void handle_event(const Event& event);
    // Children are resources of the same context; destroys each through the open context.
    void clear_children();
    void add_child(Element* child) { children.push_back(child); }

    uie::Element* base = nullptr;
    bool base_owning = false;
    ResourceId resource_id;
    std::vector<Element*> children;

protected:
    virtual void process_event(const Event& /*event*/) {}
};

class Document : public Element {
public:
    explicit Document(uie::ElementDocument* document);
    std::string_view get_type_name() override { return "Document"; }

    // Drops every reference the document keeps to an element about to be destroyed.
    void forget(Element* element);
    Element* get_remembered_focus() const { return remembered_focus_; }
    void set_remembered_focus(Element* element) { remembered_focus_ = element; }

    // Counts the Update events the document received (its navigation hooks come with the widgets).
    std::uint64_t updates_received() const { return updates_received_; }

protected:
    void process_event(const Event& event) override;

private:
    Element* remembered_focus_ = nullptr;
    std::uint64_t updates_received_ = 0;
};

}  // namespace zoviui
