/*
 * Keeps the process-wide registry of UI contexts, each pairing an engine document with the styles
 * and elements made for it, and tracks which context the calling thread has open. Resources are
 * made, changed and destroyed through the open context: an id is allocated, the object is stored
 * under it, and updates and texts are queued by id until process_updates delivers them. Where
 * locks nest, the order is UI mutex, context lock, registry lock. The autofocus and capture
 * accessors only look the context up, so they work without it being open.
 */
#include "zoviui/src/core/ui_context.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libzovi/src/errors/errors.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/slot_map.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {

namespace {

// The target is kept as an id, not a pointer: process_updates looks it up again and drops the text
// if the slot no longer holds an element.
struct PendingText {
    std::string text;
    ResourceId element;
};

// The root Document is a member of the record, not an entry in resources, so code that walks or
// looks up resources has to treat the root separately. Its id starts out empty and is filled in by
// create_context_for_document.
struct ContextRecord {
    explicit ContextRecord(uie::ElementDocument* doc) : document(doc), root(ResourceId{}, doc) {}
    std::mutex mutex;
    // Owns the styles and elements. A slot is empty between create_resource_id and add_resource,
    // so a found slot must still be tested for a null object.
    SlotMap<std::unique_ptr<Style>> resources;
    uie::ElementDocument* document;
    Document root;
    Element* autofocus = nullptr;
    std::vector<Style*> loose_elements;
    // Being a set, it merges repeated requests: an element queued five times before
    // process_updates gets one Update event.
    std::unordered_set<std::uint32_t> pending_updates;
    std::vector<PendingText> pending_texts;
    bool captures_input = true;
    bool captures_mouse = true;
};

std::recursive_mutex registry_mutex;
// The map is created on first use and never deleted, so it still exists while static destructors
// run at exit. destroy_all_contexts empties it but keeps the map itself.
SlotMap<ContextRecord>& registry() {
    static SlotMap<ContextRecord>* map = new SlotMap<ContextRecord>();
    return *map;
}
std::unordered_map<uie::ElementDocument*, ContextId> document_map;

struct OpenContext {
    ContextId id;
    ContextRecord* record = nullptr;
};
// Each thread has its own entry, set by open and cleared by close. A non-null record means this
// thread holds that record's mutex, which is what lets the resource methods work without locking
// again.
thread_local OpenContext open_context;

// One document shared by contexts created without their own. It is not entered in document_map,
// where a single key could name only one of those contexts.
uie::ElementDocument& empty_document() {
    static uie::ElementDocument* doc = new uie::ElementDocument("body");
    return *doc;
}

// The registry lock covers only the look-up and is released before the caller uses the record. An
// unknown id gives null, which callers turn into their own error code or ignore.
ContextRecord* lookup(ContextId id) {
    std::lock_guard lock(registry_mutex);
    return registry().get(id.slot_id);
}

// The open context, checked to be `id`: `none_code` without one, `other_code` for another.
ContextRecord& check_open(ContextId id, int none_code, int other_code) {
    if (open_context.record == nullptr) context_error(id, none_code);
    if (!(open_context.id == id)) context_error(id, other_code);
    return *open_context.record;
}

}  // namespace

std::recursive_mutex& ui_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

const char* context_error_text(int code) {
    switch (code) {
        case 0: return "Attempted to open a UI context without closing another UI context";
        case 1: return "Attempted to open an invalid UI context";
        case 2: return "Attempted to close a UI context without one being open";
        case 3: return "Attempted to close a different UI context than the one that's open";
        case 4: return "Attempted to destroy an invalid UI element";
        case 5: return "Attempted to get the current UI context with no UI context open";
        case 6: return "Attempted to create a UI resource with no open UI context";
        case 7: return "Attempted to create a UI resource in a different UI context than the one that's open";
        case 8: return "Attempted to update a UI element with no open UI context";
        case 9: return "Attempted to update a UI element in a different UI context than the one that's open";
        case 10: return "Attempted to set the text of a UI element with no open UI context";
        case 11: return "Attempted to set the text of a UI element in a different UI context than the one that's open";
        case 12: return "Attempted to get a UI resource with no open UI context";
        case 13: return "Failed to get a UI resource from the current open UI context";
        case 14: return "Attempted to destroy a UI resource with no open UI context";
        case 15: return "Attempted to destroy a UI resource in a different UI context than the one that's open";
        case 16: return "Attempted to destroy a UI resource that doesn't exist in the current context";
        case 17: return "Attempted to get the document of an invalid UI context";
        case 18: return "Attempted to get the autofocus element of an invalid UI context";
        case 19: return "Attempted to set the autofocus element of an invalid UI context";
        case 20: return "Internal error in UI context";
        default: return "Unknown UI context error";
    }
}

// Does not return, so callers go on to use the checked pointer without a further branch. Code 1,
// for example, shows "Fatal error in mod - Attempted to open an invalid UI context."
void context_error(ContextId, int code) {
    std::string text = std::string("Fatal error in mod - ") + context_error_text(code) + ".";
    message_box(text.c_str());
    zovi::fatal_exit("zoviui/src/core/ui_context", 171, "context_error", 1);
}

ContextId create_context_for_document(uie::ElementDocument* doc) {
    // Must be read before the next line replaces a null document, otherwise the shared empty
    // document would be mapped too.
    const bool mapped = doc != nullptr;
    if (doc == nullptr) doc = &empty_document();
    std::lock_guard lock(registry_mutex);
    ContextId id{registry().allocate(doc)};
    if (id.slot_id == 0xFFFFFFFFu) context_error(id, 20);
    ContextRecord& record = *registry().get(id.slot_id);
    // The root's id is allocated without the element bit. process_updates therefore has to compare
    // against the root id before it skips ids that lack the bit.
    ResourceId root_id{record.resources.allocate()};
    record.root.resource_id = root_id;
    // Fills the slot reserved for the root id with an Element on the same document, while the
    // record's own root member is what get_root_element returns.
    auto wrapper = std::make_unique<Element>(root_id, doc);
    wrapper->resource_id = root_id;
    *record.resources.get(root_id.slot_id) = std::move(wrapper);
    if (mapped) document_map[doc] = id;
    return id;
}

ContextId create_context() {
    uie::ElementDocument* doc = create_rml_document();
    ContextId id = create_context_for_document(doc);
    // Opened just for the header step and closed again before returning, so the caller receives a
    // hidden context that it must open itself before adding elements.
    id.open();
    uie::DocumentHeader header;
    header.source = get_asset_path("").string() + "/";
    if (doc != nullptr) doc->ProcessHeader(&header);
    id.close();
    if (doc != nullptr) doc->Hide();
    return id;
}

ContextId get_context_by_document(uie::ElementDocument* document) {
    std::lock_guard lock(registry_mutex);
    auto it = document_map.find(document);
    return it == document_map.end() ? ContextId::null() : it->second;
}

ContextId ContextId::open() {
    // Opening does not nest: a thread with any context open ends here, even when it asks for the
    // same one. Use open_if_not_already where the context may already be open.
    if (open_context.record != nullptr) context_error(*this, 0);
    // The UI mutex first: a thread that has a context open keeps the present thread's update and
    // render of the shared engine tree out until it closes.
    ui_mutex().lock();
    ContextRecord* record = lookup(*this);
    if (record == nullptr) {
        // Given back first so that this thread no longer holds the UI mutex while the message box
        // is up.
        ui_mutex().unlock();
        context_error(*this, 1);
    }
    record->mutex.lock();
    open_context = {*this, record};
    return *this;
}

// The result tells the caller whether it has to close: true means this call opened the context,
// false means an outer caller did and will close it. With a different context open, open() ends
// the program.
bool ContextId::open_if_not_already() {
    if (open_context.record != nullptr && open_context.id == *this) return false;
    open();
    return true;
}

void ContextId::close() {
    ContextRecord& record = check_open(*this, 2, 3);
    // Cleared while the lock is still held; the two locks are then released in the reverse order
    // of open.
    open_context = {};
    record.mutex.unlock();
    ui_mutex().unlock();
}

ContextId get_current_context() {
    if (open_context.record == nullptr) context_error(ContextId::null(), 5);
    return open_context.id;
}

bool has_open_context() { return open_context.record != nullptr; }

// Returns the id that was closed so the caller can open it again later, or the null id when
// nothing was open.
ContextId try_close_current_context() {
    if (open_context.record == nullptr) return ContextId::null();
    ContextId id = open_context.id;
    id.close();
    return id;
}

uie::ElementDocument* ContextId::get_document() {
    ContextRecord* r = lookup(*this);
    if (r == nullptr) context_error(*this, 17);
    return r->document;
}

Document* ContextId::get_root_element() {
    ContextRecord* r = lookup(*this);
    if (r == nullptr) context_error(*this, 17);
    return &r->root;
}

Element* ContextId::get_remembered_focus() {
    std::lock_guard lock(registry_mutex);
    ContextRecord* r = registry().get(slot_id);
    if (r == nullptr) context_error(*this, 17);
    return r->root.get_remembered_focus();
}

Element* ContextId::get_focused_element() {
    ContextRecord& open = check_open(*this, 6, 7);
    (void)open;
    ContextRecord* r = lookup(*this);
    if (r == nullptr) context_error(*this, 17);
    if (r->document == nullptr) return nullptr;
    uie::Context* ctx = r->document->GetContext();
    uie::Element* focused = ctx != nullptr ? ctx->GetFocusElement() : nullptr;
    if (focused == nullptr) return nullptr;
    Element* found = nullptr;
    // The engine knows only its own elements, so the matching Element is found by a linear scan
    // over the resources. The callback cannot end the scan, so once a match is found the remaining
    // entries are passed over. Focus on an engine element without a matching resource gives null.
    r->resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& value) {
        if (found != nullptr || value == nullptr || !value->is_element()) return;
        auto* e = static_cast<Element*>(value.get());
        if (e->base == focused) found = e;
    });
    return found;
}

Element* ContextId::get_autofocus_element() {
    ContextRecord* r = lookup(*this);
    if (r == nullptr) context_error(*this, 18);
    return r->autofocus;
}

void ContextId::set_autofocus_element(Element* element) {
    ContextRecord* r = lookup(*this);
    if (r == nullptr) context_error(*this, 19);
    r->autofocus = element;
}

// An unknown context is ignored here and reads as false in the getters, unlike the autofocus
// accessors, which end the program.
void ContextId::set_captures_input(bool captures) {
    if (ContextRecord* r = lookup(*this)) r->captures_input = captures;
}
void ContextId::set_captures_mouse(bool captures) {
    if (ContextRecord* r = lookup(*this)) r->captures_mouse = captures;
}
bool ContextId::captures_input() const {
    ContextRecord* r = lookup(*this);
    return r != nullptr && r->captures_input;
}
bool ContextId::captures_mouse() const {
    ContextRecord* r = lookup(*this);
    return r != nullptr && r->captures_mouse;
}

// Only reserves the slot; the caller must follow with add_resource. The element bit becomes part
// of the id, and process_updates relies on it to tell elements from plain styles.
ResourceId ContextId::create_resource_id(bool is_element) {
    ContextRecord& r = check_open(*this, 6, 7);
    std::uint32_t id = r.resources.allocate();
    if (id == 0xFFFFFFFFu) context_error(*this, 20);
    return ResourceId{is_element ? id | ResourceId::element_bit : id};
}

Style* ContextId::add_resource(ResourceId id, std::unique_ptr<Style> resource) {
    ContextRecord& r = check_open(*this, 6, 7);
    // Read before the move below, which leaves resource null.
    const bool is_element = resource->is_element();
    std::unique_ptr<Style>* slot = r.resources.get(id.slot_id);
    if (slot == nullptr) context_error(*this, 20);
    *slot = std::move(resource);
    Style* stored = slot->get();
    if (is_element) {
        auto* e = static_cast<Element*>(stored);
        e->resource_id = id;
        // The engine id joins type name and slot id, as in "Label-" plus the number, with the
        // element bit included in that number. The element is then queued for its first Update.
        e->set_id(std::string(e->get_type_name()) + "-" + std::to_string(id.slot_id));
        r.pending_updates.insert(id.slot_id);
    }
    return stored;
}

void ContextId::queue_element_update(ResourceId id) {
    ContextRecord& r = check_open(*this, 8, 9);
    // The id must belong to the open context; the root is accepted by its id alone.
    if (id.slot_id == r.root.resource_id.slot_id || r.resources.get(id.slot_id) != nullptr)
        r.pending_updates.insert(id.slot_id);
    else
        context_error(*this, 9);
}

// Applied by process_updates, not here. Texts stay in call order, so of two texts queued for one
// element the later one remains.
void ContextId::set_text(Element* element, std::string text) {
    ContextRecord& r = check_open(*this, 10, 11);
    r.pending_texts.push_back({std::move(text), element->resource_id});
}

// Stores a plain pointer without taking ownership. The list is read at shutdown, where entries
// already destroyed are filtered out.
void ContextId::add_loose_element(Style* element) {
    ContextRecord& r = check_open(*this, 6, 7);
    r.loose_elements.push_back(element);
}

void ContextId::destroy_resource(Style* resource) {
    ContextRecord& r = check_open(*this, 14, 15);
    if (resource->is_element()) {
        auto* e = static_cast<Element*>(resource);
        // The root's focus and hover pointers are dropped before the element goes, as they would
        // otherwise dangle.
        r.root.forget_element(e);
        destroy_resource(e->resource_id);
        return;
    }
    ResourceId found;
    // A plain style is found by comparing pointers, so this costs a pass over all resources, while
    // an element carries its own id.
    r.resources.for_each([&](std::uint32_t id, std::unique_ptr<Style>& value) {
        if (value.get() == resource) found.slot_id = id;
    });
    if (found.slot_id == 0xFFFFFFFFu) context_error(*this, 16);
    destroy_resource(found);
}

void ContextId::destroy_resource(ResourceId id) {
    ContextRecord& r = check_open(*this, 14, 15);
    std::unique_ptr<Style>* slot = r.resources.get(id.slot_id);
    if (slot == nullptr || *slot == nullptr) context_error(*this, 16);
    // The object leaves its slot before its destructor runs, so code reached from the destructor
    // no longer finds it under this id. It stays alive long enough for the autofocus comparison.
    std::unique_ptr<Style> object = std::move(*slot);
    r.resources.erase(id.slot_id);
    if (r.autofocus != nullptr && r.autofocus == object.get()) r.autofocus = nullptr;
    object.reset();
}

void ContextId::process_updates() {
    if (open_context.record == nullptr || !(open_context.id == *this)) context_error(*this, 20);
    ContextRecord& r = *open_context.record;
    // Taken out as a batch: updates queued by the handlers land in the emptied set and wait for
    // the next call, so an element that requeues itself cannot loop here.
    std::unordered_set<std::uint32_t> updates = std::move(r.pending_updates);
    r.pending_updates.clear();
    const Event update = Event::update();
    for (std::uint32_t id : updates) {
        if (id == r.root.resource_id.slot_id) {
            r.root.handle_event(update);
            continue;
        }
        if ((id & ResourceId::element_bit) == 0) continue;
        // An earlier handler in this batch may have destroyed the element, so each id is looked up
        // again just before use.
        std::unique_ptr<Style>* slot = r.resources.get(id);
        if (slot == nullptr || *slot == nullptr || !(*slot)->is_element()) continue;
        static_cast<Element*>(slot->get())->handle_event(update);
    }
    // Texts come after the updates, so one set by an Update handler is still applied in this call.
    // Existing text children are released before the new markup replaces the content.
    std::vector<PendingText> texts = std::move(r.pending_texts);
    r.pending_texts.clear();
    for (PendingText& t : texts) {
        std::unique_ptr<Style>* slot = r.resources.get(t.element.slot_id);
        if (slot == nullptr || *slot == nullptr || !(*slot)->is_element()) continue;
        auto* e = static_cast<Element*>(slot->get());
        e->release_text_children();
        if (e->base != nullptr) e->base->SetInnerRML(t.text);
    }
}

void destroy_all_contexts() {
    hide_all_contexts();
    // The UI mutex keeps every other thread out of every context (opening takes it first), so the
    // registry lock is taken only for look-ups, after a context's own lock as everywhere else.
    std::lock_guard ui_lock(ui_mutex());
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(registry_mutex);
        registry().for_each([&](std::uint32_t id, ContextRecord&) { ids.push_back(id); });
    }
    OpenContext previous = open_context;
    for (std::uint32_t id : ids) {
        ContextRecord* record = lookup(ContextId{id});
        if (record == nullptr) continue;
        std::lock_guard context_lock(record->mutex);
        // Set by hand because this thread already holds both locks; destroy_resource would
        // otherwise fail its check for the open context.
        open_context = {ContextId{id}, record};
        record->root.clear_children();
        std::vector<Style*> loose = std::move(record->loose_elements);
        record->loose_elements.clear();
        for (Style* s : loose) {
            // A loose element that its tree already destroyed is gone from the slot map.
            bool live = false;
            // Compares addresses only, since s may point to an object that has already been
            // destroyed and must not be dereferenced.
            record->resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& value) {
                if (value.get() == s) live = true;
            });
            if (live) ContextId{id}.destroy_resource(s);
        }
        open_context = {};
    }
    open_context = previous;
    std::lock_guard lock(registry_mutex);
    registry().clear();
    document_map.clear();
}

}  // namespace zoviui
