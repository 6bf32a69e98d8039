// The colour property parser: the engine's colour notations plus the theme's colour names.
#pragma once

#include "uiengine/style_sheet.h"

namespace zoviui {

class PropertyParserColorHack : public uie::PropertyParser {
public:
    // The first construction fills the name table from the theme as it is then.
    PropertyParserColorHack();
    ~PropertyParserColorHack() override = default;
    bool ParseValue(uie::Property& property, const uie::String& value,
                    const uie::ParameterMap& parameters) const override;
};

// Registers one process-wide parser under "color", so every colour property parses with it.
void install_color_parser();

}  // namespace zoviui
