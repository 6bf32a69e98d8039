/*
 * Feeds one byte string per call to the colour, style-sheet and markup parsers inside a UI engine
 * that is built once and kept for the process. Each step hangs a fresh root element in the shared
 * document, updates and renders it on the CPU, then takes it out again. The engine, context and
 * document carry over from step to step.
 */
#include "zoviui/src/core/fuzz/ui_parsers_fuzz.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "uiengine/context.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "uiengine/element.h"
#include "uiengine/property.h"
#include "uiengine/style_sheet.h"
#include "zoviui/src/core/color_parser.h"

namespace zoviui {
namespace {

// Bad input is what the fuzzer feeds: the engine's report lines would only slow it down.
class QuietSystem : public uie::SystemInterface {
public:
    bool LogMessage(LogType, const uie::String&) override { return true; }
};

struct Engine {
    Engine() {
        // Both interfaces are members with initialisers, so they exist before this body hands out
        // their addresses.
        uie::SetSystemInterface(&system);
        uie::SetRenderInterface(&renderer);
        uie::Initialise();
        install_color_parser();
        const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        // Without the font file the steps still run, only with no face loaded here.
        if (std::filesystem::exists(font))
            uie::LoadFontFace(font, "Fuzz Sans", uie::Style::FontStyle::Normal, uie::Style::FontWeight::Normal);
        context = uie::CreateContext("fuzz", {96, 64});
        document = context->CreateDocument();
        document->Show();
    }
    QuietSystem system;
    uie::CpuRenderInterface renderer{96, 64};
    uie::Context* context = nullptr;
    uie::ElementDocument* document = nullptr;
};

Engine& engine() {
    // Never deleted, so no engine teardown runs at process exit.
    static Engine* e = new Engine();
    return *e;
}

}  // namespace

void fuzz_ui_parsers(const std::uint8_t* data, std::size_t size) {
    Engine& e = engine();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    // Without a NUL the whole input is the sheet and the markup is empty; "a{}", NUL, "<p/>" gives
    // "a{}" and "<p/>".
    const std::string_view sheet_text = input.substr(0, nul);
    const std::string_view markup = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    uie::Property colour;
    const uie::String first_line(input.substr(0, input.find('\n')));
    (void)uie::StyleSheetSpecification::GetParser("color")->ParseValue(colour, first_line, {});

    auto sheet = std::make_shared<uie::StyleSheetContainer>();
    uie::StreamMemory stream{uie::String(sheet_text)};
    stream.SetSourceURL("fuzz.rcss");
    (void)sheet->LoadStyleSheetContainer(&stream);
    // Set on every step, null included, so the previous input's sheet does not style this one.
    e.document->SetStyleSheetContainer(sheet_text.empty() ? nullptr : sheet);

    uie::Element* root = e.document->AppendChild(e.document->CreateElement("div"));
    root->SetProperty("font-family", "\"Fuzz Sans\"");
    root->SetInnerRML(uie::String(markup));
    e.context->Update();
    e.renderer.Clear({0, 0, 0, 255});
    e.context->Render();
    (void)root->GetInnerRML();
    e.document->RemoveChild(root);
}

}  // namespace zoviui
