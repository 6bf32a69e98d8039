/*
 * Registers the scene's microcode with the renderer as an F3DEX2 entry, identified by segment
 * sizes and build-time hashes.
 */
#include "standin/scene_ucode_record.h"

#include <mutex>

#include "renderer/dl/gbi_manager.h"
#include "standin/scene.h"
#include "standin/standin_scene_ucode.h"

namespace standin {

void add_scene_microcode_record() {
    static std::once_flag once;
    // Callers arriving during the first call wait until the record is added.
    std::call_once(once, [] {
        Zaph::GBIManager::addDescription({"Stand-in F3DEX2", Zaph::GBIUCode::F3DEX2, 0, false, kSceneUcodeTextBytes,
                                          kSceneUcodeTextHash, kSceneUcodeDataBytes, kSceneUcodeDataHash});
    });
}

}  // namespace standin
