// The microcode record of the stand-in scene's display lists, which only the stand-in build adds
// to the renderer's microcode database.
#pragma once

namespace standin {

// Adds the record once per process (F3DEX2 family, fingerprints made at build time).
void add_scene_microcode_record();

}  // namespace standin
