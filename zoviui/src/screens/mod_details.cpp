/*
 * Builds a column of header, scrolling body and footer once, then refills the same widgets for
 * each mod it is given. Details flow in through set_mod_details, which keeps its own copy and
 * writes text and flags to the widgets. User input flows out through two lambdas that forward to
 * whichever callbacks are set at that moment. The panel itself enables or disables no mod; it only
 * passes the request on.
 */
#include "zoviui/src/screens/mod_details.h"

#include "libzovi/src/mods/mods.h"

namespace zoviui {

ModDetailsPanel::ModDetailsPanel(ResourceId rid, Element* parent) : Element(rid, parent, 0u, "div", false) {
    // The basis exceeds the parent, so fitting relies on shrink 1. Beside a sibling with basis
    // 100% and equal shrink in a 900 wide row, bases of 1800 and 900 shrink to 600 and 300.
    set_flex(1, 1, 200, Unit::Percent);
    set_height(100, Unit::Percent);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(theme::color::Background3, -1);

    ContextId context = get_current_context();
    header = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    // Zero grow and shrink keep the header at its content's size, as with the footer below.
    header->set_flex(0, 0);
    header->set_padding(16);
    header->set_gap(16);
    header->set_background_color(theme::color::BGShadow, -1);
    header->set_border_bottom_width(theme::border_width);
    header->set_border_bottom_color(theme::color::BorderSoft, -1);

    thumbnail_container = context.create_element<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly);
    thumbnail_container->set_flex(0, 0);
    thumbnail_image = context.create_element<Image>(thumbnail_container, "");
    thumbnail_image->set_width(100);
    thumbnail_image->set_height(100);
    thumbnail_image->set_background_color(theme::color::Background3, -1);

    title_container = context.create_element<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly);
    title_container->set_flex(1, 1);
    // Asks for the full row and shrinks to what the thumbnail leaves, since the thumbnail's
    // container does not shrink.
    title_container->set_flex_basis(100, Unit::Percent);
    title_container->set_text_align(TextAlign::Left);
    title_label = context.create_element<Label>(title_container, LabelStyle::Annotation);
    version_label = context.create_element<Label>(title_container, LabelStyle::Large);

    body = context.create_element<ScrollContainer>(this, ScrollDirection::Vertical);
    body->set_text_align(TextAlign::Left);
    body->set_padding(16);
    authors_label = context.create_element<Label>(body, LabelStyle::Large);
    authors_label->set_margin_bottom(16);
    description_label = context.create_element<Label>(body, LabelStyle::Large);

    footer = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::SpaceBetween);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_flex(0, 0);
    footer->set_padding(16);
    footer->set_border_top_width(theme::border_width);
    footer->set_border_top_color(theme::color::BorderSoft, -1);
    footer->set_background_color(theme::color::BGShadow, -1);

    toggle_row = context.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexStart);
    toggle_row->set_align_items(AlignItems::Center);
    toggle_row->set_gap(16);
    toggle = context.create_element<Toggle>(toggle_row, 1);
    // Reads the member when the toggle changes, so the callback may be set after construction; the
    // test is needed because calling an empty std::function throws.
    toggle->add_checked_callback([this](bool checked) {
        if (toggled_callback) toggled_callback(checked);
    });
    reason_label = context.create_element<Label>(toggle_row, "", LabelStyle::Small);
    reason_label->set_color(theme::color::Primary, -1);

    configure_button = context.create_element<Button>(footer, std::string("Configure"), ButtonStyle::Secondary, 72);
    configure_button->add_pressed_callback([this] {
        if (configure_pressed_callback) configure_pressed_callback();
    });
}

void ModDetailsPanel::set_mod_details(const zovi::mods::ModDetails& details, const std::string& thumbnail_source,
                                      bool enabled, bool toggle_enabled, bool show_reason, bool configurable,
                                      int known_issue) {
    // get_shown_details hands out this very object, so a caller may pass it back to refresh the
    // flags; the copy is then skipped.
    if (&details != &shown) shown = details;
    thumbnail_image->set_src(thumbnail_source);
    title_label->set_text(shown.display_name);
    version_label->set_text(shown.version.to_string());
    std::string authors = "Authors:";
    // Authors A and B give "Authors: A, B"; an empty list leaves just "Authors:".
    for (std::size_t i = 0; i < shown.authors.size(); ++i) authors += (i == 0 ? " " : ", ") + shown.authors[i];
    authors_label->set_text(authors);
    description_label->set_text(shown.description);
    toggle->set_checked(enabled);
    toggle->set_enabled(toggle_enabled);
    configure_button->set_enabled(configurable);
    reason_label->set_display(show_reason ? Display::Block : Display::None);
    if (show_reason) {
        // A nonzero known issue takes precedence over the dependency message. With show_reason
        // false the number is ignored and the hidden label keeps its old text.
        reason_label->set_text(known_issue != 0 ? zovi::mods::get_known_issue_reason_text(known_issue)
                                                : std::string("A currently enabled mod requires this mod"));
    }
}

// Leaves the checked state and the reason as they are; the next set_mod_details decides the lock
// anew.
void ModDetailsPanel::disable_toggle() { toggle->set_enabled(false); }

}  // namespace zoviui
