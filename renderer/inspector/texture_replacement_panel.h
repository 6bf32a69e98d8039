// The widget with which a pack author replaces one texture by an image of the directory pack
// being edited and sets the replacement's shift and operation, over the texture cache's
// replacement database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Zaph {

// What the widget reads and edits of the texture cache's replacements.
class ReplacementSource {
public:
    struct Entry {
        std::string path; // relative to the pack, UTF-8
        uint32_t shift = 0;
        uint32_t operation = 0;
    };
    virtual ~ReplacementSource() = default;
    virtual bool singleDirectory() = 0;
    virtual uint32_t hashVersion() = 0;
    virtual std::filesystem::path directoryPath() = 0;
    // The entry of the most recently loaded pack that holds the hash, copied under the cache's
    // lock (packs load on other threads).
    virtual std::optional<Entry> findReplacement(uint64_t hash) = 0;
    virtual bool addReplacement(uint64_t hash, const std::string &relativePath, uint32_t shift) = 0;
    virtual void setReplacementShift(uint64_t hash, uint32_t shift) = 0;
    virtual void setReplacementOperation(uint64_t hash, uint32_t operation) = 0;
};

class TextureReplacementPanel {
public:
    TextureReplacementPanel(ReplacementSource *source, const char *directoryOnlyPopup, const char *outdatedPopup,
                            const char *errorPopup);
    // The widget for one texture, inside that texture's ImGui id scope.
    void draw(uint64_t hash, uint32_t newShift);

    // The chosen file relative to the pack directory, or empty when it has no relative form inside
    // the directory (another root, or a path that climbs out of it).
    static std::filesystem::path relativeInsidePack(const std::filesystem::path &file,
                                                    const std::filesystem::path &directory);

private:
    ReplacementSource *source;
    const char *directoryOnlyPopup;
    const char *outdatedPopup;
    const char *errorPopup;
};

} // namespace Zaph
