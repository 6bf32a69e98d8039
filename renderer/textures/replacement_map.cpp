// The replacement pool without loaded packs: references and eviction have nothing to act on.
#include "renderer/textures/replacement_map.h"

namespace Zaph {

void ReplacementMap::addReference(Texture *) {}

void ReplacementMap::releaseTexture(Texture *) {}

void ReplacementMap::evictIdle(std::vector<Texture *> &) {}

} // namespace Zaph
