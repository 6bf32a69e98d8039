// The document the render tests draw: text at two sizes, rounded bordered boxes in theme colours,
// a half-transparent overlay, a queued PNG, a tinted SVG, a clipped list and a rotated box.
#pragma once

#include <string>

#include "uiengine/element.h"

namespace zoviui::test {

// Applies "name: value; ..." declarations as inline properties.
inline void apply_style(uie::Element* e, const std::string& style) {
    // Walks the string one declaration at a time. For "left: 40px; top: 24px" the first ends at 10
    // and sets left to 40px; pos becomes 11, and the rest, which has no semicolon, sets top to
    // 24px and ends the loop.
    size_t pos = 0;
    while (pos < style.size()) {
        size_t end = style.find(';', pos);
        std::string decl = style.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t colon = decl.find(':');
        // A piece without a colon, such as the blank after a final semicolon, is skipped. Only the
        // first colon splits, so a value may contain others.
        if (colon != std::string::npos) {
            auto trim = [](std::string s) {
                // Strips spaces only, not tabs or newlines; a string of nothing but spaces becomes
                // empty.
                size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
                return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
            };
            e->SetProperty(trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)));
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
}

// Creates the element through the parent's owner document, so the parent must already belong to
// one. The text is set as inner RML, not as plain characters.
inline uie::Element* add(uie::Element* parent, const std::string& tag, const std::string& style,
                         const std::string& text = {}) {
    uie::Element* e = parent->AppendChild(parent->GetOwnerDocument()->CreateElement(tag));
    apply_style(e, style);
    if (!text.empty()) e->SetInnerRML(text);
    return e;
}

inline void build_test_document(uie::ElementDocument* doc, const std::string& assets) {
    add(doc, "div", "position: absolute; left: 40px; top: 24px; font-size: 68dp; line-height: 80dp; color: Text",
        "Vornak 2: Ondrith");
    add(doc, "div", "position: absolute; left: 44px; top: 110px; font-size: 20dp; color: TextDim",
        "Small body text, 20 dp, in the theme's dim colour.");
    // Four border colours on one rounded box make the change of colour at each corner visible.
    add(doc, "div",
        "position: absolute; left: 40px; top: 170px; width: 260px; height: 140px; background-color: Primary; "
        "border-width: 6px; border-top-color: BorderHard; border-right-color: Success; border-bottom-color: Danger; "
        "border-left-color: SecondaryL; border-radius: 24px");
    // The radius of 70px is half the height of 140px, which turns the short sides into near half
    // circles.
    add(doc, "div",
        "position: absolute; left: 340px; top: 170px; width: 200px; height: 140px; background-color: Elevated; "
        "border-width: 3px; border-top-color: ElevatedBorderHard; border-right-color: ElevatedBorderHard; "
        "border-bottom-color: ElevatedBorderHard; border-left-color: ElevatedBorderHard; border-radius: 70px");
    uie::Element* img = add(doc, "img", "position: absolute; left: 600px; top: 180px; width: 192px; height: 128px");
    // This source is a fixed name and does not depend on assets, unlike the SVG's below.
    img->SetAttribute("src", "?/test/picture.png");
    uie::Element* svg = add(doc, "svg",
                            "position: absolute; left: 840px; top: 180px; width: 120px; height: 120px; "
                            "image-color: Warning");
    svg->SetAttribute("src", assets + "/star.svg");
    uie::Element* list = add(doc, "div",
                             "position: absolute; left: 40px; top: 360px; width: 400px; height: 300px; "
                             "overflow: hidden; background-color: Background3");
    // Twelve rows of 40dp come to 480dp before margins, more than the list's 300px at one pixel
    // per dp, so the last rows show whether clipping works.
    for (int i = 0; i < 12; ++i)
        add(list, "div", "height: 40dp; margin: 4dp; background-color: PrimaryA50; color: Text",
            "Row " + std::to_string(i));
    add(doc, "div",
        "position: absolute; left: 600px; top: 420px; width: 240px; height: 120px; background-color: Secondary; "
        "transform: rotate(20deg)");
    // Added last so that it blends over what lies below: it spans 500 to 1100 across and 150 to
    // 570 down, covering the picture and the star whole and the right edge of the round-ended box.
    add(doc, "div",
        "position: absolute; left: 500px; top: 150px; width: 600px; height: 420px; background-color: WhiteA50");
}

}  // namespace zoviui::test
