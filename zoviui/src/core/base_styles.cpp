/*
 * Builds one style container for the whole process and gives its rules to documents as they load.
 * Generated text, made of a body rule from the theme and a block of fixed rules, is parsed first,
 * and a sheet read from disk is then merged into the same container. Registering the plugin
 * connects this to the engine, whose document-load callback combines the shared container with the
 * document's own. The theme and primary font must be settled before the text is first requested,
 * and the loading step must come before the documents that need the rules.
 */
#include "zoviui/src/core/base_styles.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_theme.h"

namespace zoviui {

namespace {

// The fixed rules; the text starts with a newline.
constexpr const char* fixed_rules = R"(
*, *:before, *:after {
  box-sizing: border-box;
}
div, p, h1 { display: block; }
em { font-style: italic; }
strong { font-weight: bold; }
select { text-align: left; }
p { text-align: left; }
input.text,
input.password,
select,
textarea {
  height: auto;
}
input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}
scrollbarvertical {
  width: 12dp;
}
scrollbarvertical slidertrack {
  width: 12dp;
}
scrollbarvertical sliderbar {
  width: 12dp;
}
scrollbarhorizontal {
  height: 12dp;
}
scrollbarhorizontal slidertrack {
  height: 12dp;
}
scrollbarhorizontal sliderbar {
  height: 12dp;
}
)";

// Set by load_base_style_sheet and read by the plugin and by get_base_style_sheet. While it is
// null, the plugin leaves documents as they are.
std::shared_ptr<uie::StyleSheetContainer> base_container;
// The engine is given this object's address, so it has static lifetime and not that of the
// function that registers it.
InitializeBaseRcssPlugin base_plugin;

}  // namespace

const std::string& get_base_styles_text() {
    // The lambda runs once, on the first call, and later calls return the same string.
    static const std::string text = [] {
        const theme::TypographyEntry& body = *theme::get_typography(theme::Typography::Body);
        // Sizes are written as whole numbers: the casts to int drop any fraction, so 20.5 would
        // appear as 20dp.
        std::ostringstream out;
        out << "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: " << static_cast<int>(body.size)
            << "dp;\n  letter-spacing: " << static_cast<int>(body.letter_spacing)
            << "dp;\n  line-height: " << static_cast<int>(body.line_height)
            << "dp;\n  font-style: " << (body.style == FontStyle::Italic ? "italic" : "normal")
            << ";\n  font-weight: " << body.weight << ";\n  font-family: \"" << get_primary_font_family()
            << "\";\n}\n";
        return out.str() + "\n" + fixed_rules;
    }();
    return text;
}

// Meant to be called once, before documents are loaded, since every call registers the plugin
// again.
void load_base_style_sheet(const std::filesystem::path& path) {
    auto container = std::make_shared<uie::StyleSheetContainer>();
    uie::StreamMemory base_stream(get_base_styles_text());
    base_stream.SetSourceURL("zoviui base styles");
    container->LoadStyleSheetContainer(&base_stream);

    // The sheet is read whole, by its size; anything that cannot be read that way (missing, a
    // folder, a short read) leaves the generated rules alone.
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing, and the size
    // is used only when ec is clear.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::string text;
    bool read = false;
    if (!ec) {
        // Binary mode keeps the number of bytes read equal to the size on disk. Text mode can
        // translate line endings on some platforms, and the count would then fall short.
        std::ifstream file(path, std::ios::in | std::ios::binary);
        text.resize(static_cast<size_t>(size));
        // An empty file passes, as reading zero bytes succeeds and the count matches; it simply
        // adds no rules.
        read = file && file.read(text.data(), static_cast<std::streamsize>(size)) &&
               static_cast<std::uintmax_t>(file.gcount()) == size;
    }
    if (!read) {
        std::fprintf(stderr, "[ui] cannot read the style sheet %s; using the base rules alone\n", path.string().c_str());
    } else {
        uie::StreamMemory file_stream(std::move(text));
        // Labels the stream with the file's path, as the generated text is labelled above, so the
        // two sources can be told apart.
        file_stream.SetSourceURL(path.string());
        uie::StyleSheetContainer sheet;
        sheet.LoadStyleSheetContainer(&file_stream);
        container->MergeStyleSheetContainer(sheet);
    }
    // The container is published only once both sources are in it, and before the plugin is
    // registered, so the callback does not meet a half-built one.
    base_container = std::move(container);
    uie::RegisterPlugin(&base_plugin);
}

std::shared_ptr<uie::StyleSheetContainer> get_base_style_sheet() { return base_container; }

// Requests document events only, the class that OnDocumentLoad belongs to.
int InitializeBaseRcssPlugin::GetEventClasses() { return EVT_DOCUMENT; }

void InitializeBaseRcssPlugin::OnDocumentLoad(uie::ElementDocument* document) {
    if (document == nullptr || base_container == nullptr) return;
    const auto& own = document->GetStyleSheetContainer();
    if (own != nullptr)
        document->SetStyleSheetContainer(own->CombineStyleSheetContainer(*base_container));
    else
        document->SetStyleSheetContainer(uie::StyleSheetContainer().CombineStyleSheetContainer(*base_container));
}

}  // namespace zoviui
