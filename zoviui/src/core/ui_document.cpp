// The root Document of a context: remembered focus and the arrow-key navigation through lists,
// rows, grids and free layouts; and the two tab-order searches for an autofocus target.
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "uiengine/context.h"
#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_element.h"

namespace zoviui {

namespace {

// Types 4 and 5 count as 2 and 3, the axis numbers that handle_key_navigation uses for Up/Down and
// Left/Right.
int mapped_axis(int t) { return t == 4 ? 2 : t == 5 ? 3 : t; }

bool is_grid(NavigationType t) { return t == NavigationType::GridColumn || t == NavigationType::GridRow; }

struct Rect {
    float left, top, right, bottom;
};

// Absolute position and size of the content box, with y growing downwards. The element must have
// an engine element behind it.
Rect content_rect(const Element* e) {
    const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Content);
    const uie::Vector2f s = e->base->GetBox().GetSize();
    return {o.x, o.y, o.x + s.x, o.y + s.y};
}

// Only siblings lying wholly past p's edge in the requested direction qualify; touching edges
// count. The smallest gap along the movement axis wins, and the other axis only breaks ties. For
// Right from x 0-100, y 0-50, an element at x 120-220, y 60-110 (gap 20) beats one at x 140-240, y
// 0-50 (gap 40), although the latter is level with p. Returns null if none qualifies.
Element* find_nearest(const NavigationRequest& request, Element* p, const std::vector<Element*>& siblings) {
    const Rect pr = content_rect(p);
    Element* best = nullptr;
    float best_primary = std::numeric_limits<float>::max();
    float best_secondary = std::numeric_limits<float>::max();
    for (Element* c : siblings) {
        if (c == p || c == nullptr) continue;
        const Rect cr = content_rect(c);
        bool beyond = false;
        switch (request.direction) {
            case NavDirection::Up: beyond = cr.bottom <= pr.top; break;
            case NavDirection::Right: beyond = cr.left >= pr.right; break;
            case NavDirection::Down: beyond = cr.top >= pr.bottom; break;
            case NavDirection::Left: beyond = cr.right <= pr.left; break;
        }
        if (!beyond) continue;
        const float h = std::min(std::fabs(pr.right - cr.left), std::fabs(pr.left - cr.right));
        const float v = std::min(std::fabs(pr.bottom - cr.top), std::fabs(pr.top - cr.bottom));
        const float primary = request.axis == 3 ? h : v;
        const float secondary = request.axis == 3 ? v : h;
        if (primary < best_primary || (primary == best_primary && secondary < best_secondary)) {
            best = c;
            best_primary = primary;
            best_secondary = secondary;
        }
    }
    return best;
}

}  // namespace

bool navigation_type_matches(NavigationType type, int axis) {
    return mapped_axis(static_cast<int>(type)) == mapped_axis(axis);
}

Document::Document(ResourceId rid, uie::ElementDocument* document) : Element(rid, document) {
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_as_navigation_container(NavigationType::Vertical);
    register_event_listeners(event_bit(EventType::Navigate) | event_bit(EventType::Update));
}

Document::~Document() = default;

// The latest non-null receiver replaces an earlier one even while a capture is pending, but only
// the first call queues an Update.
void Document::queue_focus_capture(Element* received) {
    if (received != nullptr) focus_received = received;
    if (focus_capture_pending) return;
    focus_capture_pending = true;
    queue_update();
}

// These pointers do not own their elements, so this has to run before an element is destroyed.
void Document::forget_element(Element* element) {
    if (remembered_focus == element) remembered_focus = nullptr;
    if (focus_received == element) focus_received = nullptr;
    if (hovered == element) hovered = nullptr;
}

void Document::process_event(const Event& event) {
    if (event.type != EventType::Update || !focus_capture_pending) return;
    // The focus can have passed on to a container before this Update (a blur hands it to the
    // nearest ancestor); then the element that last received it is remembered instead, so a later
    // keyboard press restores the focus there rather than at the first element in tab order.
    Element* focused = get_current_context().get_focused_element();
    // The focused element wins if its focusability is 1 or if no receiver was noted. With neither
    // a focused element nor a receiver, the earlier memory is kept.
    if (focused != nullptr && (focused->get_focusability() == 1 || focus_received == nullptr))
        remembered_focus = focused;
    else if (focus_received != nullptr)
        remembered_focus = focus_received;
    focus_received = nullptr;
    focus_capture_pending = false;
}

// Climbs from p through its navigation containers until one offers a target. Here a is the column
// index carried out of a grid row, or -1 when there is none. Down from index 2 of a row first
// moves p to the row with a = 2, then picks index 2 of the next row, or index 1 if that row has
// only two cells. Without a further container the outermost p itself is returned.
Element* Document::find_next(const NavigationRequest& request, Element* p, int a) {
    for (;;) {
        Element* q = p->find_navigation_container();
        if (q == nullptr) return p;
        const auto& kids = q->nav_children;
        int i = -1;
        for (std::size_t k = 0; k < kids.size(); ++k)
            if (kids[k] == p) {
                i = static_cast<int>(k);
                break;
            }
        if (i < 0)
            throw std::runtime_error(
                "This should never ever ever happen. Element not found in its parent's nav children.");
        const int next = i + request.step;
        const bool inside = next >= 0 && next < static_cast<int>(kids.size()) && kids[next] != nullptr;
        // Crossing from one row of a grid to the next keeps the column; an empty row is no target.
        if (a >= 0 && is_grid(q->navigation_type) && is_grid(p->navigation_type) &&
            p->navigation_type != q->navigation_type && inside && !kids[next]->nav_children.empty()) {
            const auto& row = kids[next]->nav_children;
            return row[std::min<std::size_t>(static_cast<std::size_t>(a), row.size() - 1)];
        }
        // The container runs along the requested axis, so the neighbour is the target, except for
        // an empty grid row when a column is being carried.
        if (navigation_type_matches(q->navigation_type, request.axis)) {
            if (inside && !(a >= 0 && is_grid(q->navigation_type) && is_grid(kids[next]->navigation_type) &&
                            kids[next]->nav_children.empty()))
                return kids[next];
            // Compares the raw type, not the mapped one, so containers of type 4 or 5 do not wrap.
            if (q->wraps && static_cast<int>(q->navigation_type) == request.axis && !kids.empty())
                return request.step > 0 ? kids.front() : kids.back();
        } else {
            // Movement across a grid line: remember the position within it and let the enclosing
            // container choose the next line.
            if (is_grid(q->navigation_type)) {
                p = q;
                a = i;
                continue;
            }
            if (q->navigation_type == NavigationType::Free)
                if (Element* r = find_nearest(request, p, kids)) return r;
        }
        // Nothing suitable at this level, so the container itself becomes the starting point one
        // level up, and any carried column is dropped.
        p = q;
        a = -1;
    }
}

// Descends from a chosen container to an element without navigation children. Along the axis it
// enters at the near end: moving down takes the first child, moving up the last. Across the axis
// it prefers a child marked as primary focus, then the one closest to the origin. Returns null if
// no child can be chosen.
Element* Document::enter(const NavigationRequest& request, Element* r) {
    while (r != nullptr && !r->nav_children.empty()) {
        const auto& kids = r->nav_children;
        if (navigation_type_matches(r->navigation_type, request.axis)) {
            r = request.step > 0 ? kids.front() : kids.back();
            continue;
        }
        Element* chosen = nullptr;
        for (Element* c : kids)
            if (c->is_primary_focus) {
                chosen = c;
                break;
            }
        if (chosen == nullptr && request.origin != nullptr) {
            const Rect o = content_rect(request.origin);
            float best = std::numeric_limits<float>::max();
            for (Element* c : kids) {
                if (c == request.origin) continue;
                const Rect cr = content_rect(c);
                // The smallest distance between facing edges on either axis, regardless of
                // direction. The strict comparison keeps the earlier child on a tie.
                const float gap = std::min({std::fabs(o.bottom - cr.top), std::fabs(o.top - cr.bottom),
                                            std::fabs(o.right - cr.left), std::fabs(o.left - cr.right)});
                if (gap < best) {
                    best = gap;
                    chosen = c;
                }
            }
        }
        r = chosen;
    }
    return r;
}

// Returns true if the key was used. It acts only in the bubble phase while the event still
// propagates, so a handler deeper in the tree can stop the key first. The calling thread must have
// a context open.
bool Document::handle_key_navigation(uie::Event& event) {
    if (event.GetId() != uie::EventId::Keydown || event.GetPhase() != uie::EventPhase::Bubble ||
        !event.IsPropagating())
        return false;
    NavigationRequest request;
    switch (event.GetParameter<int>("key_identifier", 0)) {
        case 90: request = {nullptr, -1, 3, NavDirection::Left}; break;
        case 91: request = {nullptr, -1, 2, NavDirection::Up}; break;
        case 92: request = {nullptr, 1, 3, NavDirection::Right}; break;
        case 93: request = {nullptr, 1, 2, NavDirection::Down}; break;
        default: return false;
    }
    ContextId context = get_current_context();
    request.origin = context.get_focused_element();
    // The navigation lists are collected anew for each arrow key, so find_next works on the
    // current elements and not on those of an earlier press.
    nav_children.clear();
    collect_nav_children(this, request.origin);
    if (request.origin == nullptr) return false;
    Element* r = nullptr;
    try {
        r = find_next(request, request.origin);
    } catch (const std::exception& e) {
        // The navigation tree can disagree with the element tree (focus left in a container that
        // was just hidden); the key is then simply not used.
        std::fprintf(stderr, "[ui] navigation: %s\n", e.what());
        return false;
    }
    if (r == nullptr) return false;
    // The search climbed to the root without a target, as with Down on the last entry of the
    // outermost list: the key is consumed and focus stays put.
    if (r == this) {
        event.StopPropagation();
        return true;
    }
    r = enter(request, r);
    if (r == nullptr) return false;
    event.StopPropagation();
    r->focus();
    // The remembered focus follows on the next Update, once the focus change has taken effect.
    queue_focus_capture();
    return true;
}

namespace {

bool focus_auto(const uie::Element* e) { return e->GetComputedValues().focus == uie::Style::Focus::Auto; }
bool tab_auto(const uie::Element* e) { return e->GetComputedValues().tab_index == uie::Style::TabIndex::Auto; }

// Depth-first through the children, from the last one when searching backwards.
uie::Element* search_children(uie::Element* e, bool forward) {
    const int n = e->GetNumChildren();
    for (int k = 0; k < n; ++k) {
        uie::Element* c = e->GetChild(forward ? k : n - 1 - k);
        if (uie::Element* hit = find_first_focusable(c, forward)) return hit;
    }
    return nullptr;
}

}  // namespace

// An invisible element, or one whose focus is not auto, rules out its whole subtree. An element
// that can take tab focus is returned before its children in both directions, so a backward search
// also yields the parent first.
uie::Element* find_first_focusable(uie::Element* e, bool forward) {
    if (e == nullptr || !e->IsVisible() || !focus_auto(e)) return nullptr;
    if (tab_auto(e)) return e;
    return search_children(e, forward);
}

// Forward order is the element's own descendants, then later siblings at each level upwards;
// backward skips the descendants and takes earlier siblings. Ancestors below the document are not
// tested themselves.
uie::Element* find_next_focusable(uie::Element* from, bool forward) {
    if (from == nullptr) return nullptr;
    uie::ElementDocument* doc = from->GetOwnerDocument();
    if (forward)
        if (uie::Element* hit = search_children(from, true)) return hit;
    if (from != doc) {
        for (uie::Element* child = from; child != nullptr && child != doc;) {
            uie::Element* parent = child->GetParentNode();
            if (parent == nullptr) break;
            const int n = parent->GetNumChildren();
            // Stays -1 if child is not among the parent's counted children: the forward scan then
            // covers all of them, the backward scan none.
            int at = -1;
            for (int k = 0; k < n; ++k)
                if (parent->GetChild(k) == child) at = k;
            if (forward) {
                for (int k = at + 1; k < n; ++k)
                    if (uie::Element* hit = find_first_focusable(parent->GetChild(k), true)) return hit;
            } else {
                for (int k = at - 1; k >= 0; --k)
                    if (uie::Element* hit = find_first_focusable(parent->GetChild(k), false)) return hit;
            }
            child = parent;
        }
        // The document itself is a candidate after the climb fails and before the search wraps.
        if (doc != nullptr && doc->IsVisible() && focus_auto(doc) && tab_auto(doc)) return doc;
    }
    // Wraps to the first element, or the last when going backwards. This can return from itself if
    // it is the only target.
    return doc != nullptr ? search_children(doc, forward) : nullptr;
}

}  // namespace zoviui
