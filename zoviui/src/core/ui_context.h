// UI contexts: one engine document with its root element and every style and element made for
// it. A thread opens a context before it builds or changes UI objects; opening takes the UI mutex
// and the context's own lock until close. Misuse ends the program with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zoviui/src/core/ui_element.h"

namespace zoviui {

// The one process-wide recursive UI mutex (outermost lock of the UI).
std::recursive_mutex& ui_mutex();

struct ContextId {
    std::uint32_t slot_id = 0xFFFFFFFFu;

    static ContextId null() { return {}; }
    bool operator==(const ContextId&) const = default;

    ContextId open();
    bool open_if_not_already();
    void close();

    uie::ElementDocument* get_document();
    Document* get_root_element();
    Element* get_remembered_focus();
    Element* get_focused_element();
    Element* get_autofocus_element();
    void set_autofocus_element(Element* element);
    void set_captures_input(bool captures);
    void set_captures_mouse(bool captures);
    bool captures_input() const;
    bool captures_mouse() const;

    ResourceId create_resource_id(bool is_element);
    Style* add_resource(ResourceId id, std::unique_ptr<Style> resource);
    void queue_element_update(ResourceId id);
    void set_text(Element* element, std::string text);
    void add_loose_element(Style* element);
    void destroy_resource(Style* resource);
    void destroy_resource(ResourceId id);
    void process_updates();

    // Makes a widget in this (open) context: an element id, the widget (given the id first), then
    // add_resource.
    template <typename T, typename... Args>
    T* create_element(Args&&... args) {
        ResourceId id = create_resource_id(true);
        auto widget = std::make_unique<T>(id, std::forward<Args>(args)...);
        return static_cast<T*>(add_resource(id, std::move(widget)));
    }
};

ContextId create_context();
ContextId create_context_for_document(uie::ElementDocument* document);
ContextId get_context_by_document(uie::ElementDocument* document);
ContextId get_current_context();
// Whether the calling thread has a context open.
bool has_open_context();
ContextId try_close_current_context();
// Hides every context, tears their trees down and empties the registry (UI shutdown).
void destroy_all_contexts();

// Ends the program: message box with "Fatal error in mod - <text>." and the runtime's fatal exit.
[[noreturn]] void context_error(ContextId id, int code);
const char* context_error_text(int code);

}  // namespace zoviui
