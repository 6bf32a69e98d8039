#include "zoviui/src/core/ui_element.h"

#include <algorithm>

#include "zoviui/src/core/ui_context.h"

namespace zoviui {

Element::Element(uie::Element* wrapped) : base(wrapped), base_owning(false) {}

Element::~Element() {
    // Children live in the open context; without one (the registry being cleared) the slot map
    // destroys them itself.
    if (!children.empty() && has_open_context()) clear_children();
}

void Element::set_id(const std::string& id) {
    if (base != nullptr) base->SetId(id);
}

void Element::handle_event(const Event& event) { process_event(event); }

void Element::clear_children() {
    std::vector<Element*> taken = std::move(children);
    children.clear();
    if (taken.empty()) return;
    ContextId context = get_current_context();
    for (Element* child : taken) context.destroy_resource(child);
}

Document::Document(uie::ElementDocument* document) : Element(document) {}

void Document::forget(Element* element) {
    if (remembered_focus_ == element) remembered_focus_ = nullptr;
}

void Document::process_event(const Event& event) {
    if (event.type == EventType::Update) ++updates_received_;
}

}  // namespace zoviui
