// The base style sheet every document carries: a body rule made from the theme and the primary
// font, fixed base rules, and the program's own sheet "zovi.rcss".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "uiengine/core.h"

namespace zoviui {

// Built at the first call and cached: later theme or font changes do not alter it.
const std::string& get_base_styles_text();

// Parses the base text and the sheet at `path` into the process-wide base container and
// registers the plugin that gives it to every document. An unreadable sheet is reported with one
// "[ui]" line and the generated rules are used alone.
void load_base_style_sheet(const std::filesystem::path& path);

// The process-wide base container (null before load_base_style_sheet).
std::shared_ptr<uie::StyleSheetContainer> get_base_style_sheet();

// Gives every document the base rules together with its own.
class InitializeBaseRcssPlugin : public uie::Plugin {
public:
    int GetEventClasses() override;
    void OnDocumentLoad(uie::ElementDocument* document) override;
};

}  // namespace zoviui
