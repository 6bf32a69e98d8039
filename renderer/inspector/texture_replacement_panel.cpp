/*
 * Draws the replacement controls for one texture hash and passes edits to a ReplacementSource.
 * Replace turns the picked file into a pack-relative path through relativeInsidePack and registers
 * it, or opens one of three popups when the pack or the file does not qualify. The hash is then
 * looked up, and an existing entry gets two combos that write a changed value straight back. The
 * panel keeps no replacement data between calls, so the source stays the single place where it
 * lives.
 */
#include "renderer/inspector/texture_replacement_panel.h"

#include <cstdio>

#include <imgui.h>

#include "renderer/inspector/file_dialog.h"

namespace Zaph {

// The pointers are stored as given, so the source and the three popup id strings must outlive the
// panel.
TextureReplacementPanel::TextureReplacementPanel(ReplacementSource *source, const char *directoryOnlyPopup,
                                                 const char *outdatedPopup, const char *errorPopup)
    : source(source), directoryOnlyPopup(directoryOnlyPopup), outdatedPopup(outdatedPopup), errorPopup(errorPopup) {}

std::filesystem::path TextureReplacementPanel::relativeInsidePack(const std::filesystem::path &file,
                                                                  const std::filesystem::path &directory) {
    std::error_code error;
    const std::filesystem::path chosen = std::filesystem::weakly_canonical(file, error);
    if (error) return {};
    const std::filesystem::path pack = std::filesystem::weakly_canonical(directory, error);
    if (error) return {};
    // lexically_relative compares path elements without touching the disk, so both sides are made
    // canonical first. For pack /packs/hd, /packs/hd/a/b.png gives a/b.png, while
    // /packs/other/b.png gives ../other/b.png and is refused. The empty test below must come
    // first, because begin() of an empty path cannot be dereferenced.
    const std::filesystem::path relative = chosen.lexically_relative(pack);
    // A path that climbs out of the pack would reach the saved database: refused like one with
    // no relative form.
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
        return {};
    }
    return relative;
}

void TextureReplacementPanel::draw(uint64_t hash, uint32_t newShift) {
    if (source == nullptr) {
        return;
    }
    // Sixteen hex digits plus the terminator: hash 0x1a becomes 000000000000001a.
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    ImGui::Text("Hash: 0x%s", digits);
    ImGui::SameLine();
    const bool single = source->singleDirectory();
    if (ImGui::Button("Replace")) {
        if (!single) {
            ImGui::OpenPopup(directoryOnlyPopup);
        } else if (source->hashVersion() < 5) {
            ImGui::OpenPopup(outdatedPopup);
        } else {
            const std::filesystem::path file = FileDialog::pickOpenFile({FileFilter("Image Files", "dds,png")});
            if (!file.empty()) {
                const std::filesystem::path relative = relativeInsidePack(file, source->directoryPath());
                if (relative.empty()) {
                    ImGui::OpenPopup(errorPopup);
                } else {
                    // The generic form uses forward slashes on every platform; its UTF-8 bytes are
                    // copied unchanged into the std::string.
                    const std::u8string text = relative.generic_u8string();
                    source->addReplacement(hash, std::string(text.begin(), text.end()), newShift);
                }
            }
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(digits);
    }
    auto popup = [](const char *id, const char *text, const char *button) {
        if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted(text);
            if (ImGui::Button(button)) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    };
    // Submitted outside the button's branch and before the return for a missing entry, otherwise a
    // popup could not show for a texture without a replacement.
    popup(errorPopup, "The texture must be relative to the current texture pack's directory.", "Close##replaceError");
    popup(outdatedPopup,
          "The texture database must be upgraded before being able to do manual replacements (use the texture "
          "hasher tool).",
          "Close##replaceOutdated");
    popup(directoryOnlyPopup, "Textures can only be replaced when loading a texture pack as a single directory.",
          "Close##replaceDirectoryOnly");

    const std::optional<ReplacementSource::Entry> entry = source->findReplacement(hash);
    if (!entry) {
        return;
    }
    ImGui::BeginDisabled(!single);
    ImGui::Text("Replacement: %s", entry->path.c_str());
    static const char *const shifts[] = {"None", "Half", "Auto"};
    // The stored number is the index into the list (1 is Half), so reordering the strings would
    // change what gets saved.
    int shift = int(entry->shift);
    if (ImGui::Combo("Shift", &shift, shifts, 3)) {
        source->setReplacementShift(hash, uint32_t(shift));
    }
    static const char *const operations[] = {"Preload", "Stream", "Stall", "Auto"};
    int operation = int(entry->operation);
    if (ImGui::Combo("Operation", &operation, operations, 4)) {
        source->setReplacementOperation(hash, uint32_t(operation));
    }
    ImGui::EndDisabled();
    if (!single) {
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

} // namespace Zaph
