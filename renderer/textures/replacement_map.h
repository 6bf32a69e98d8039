// The pool of replacement textures that texture packs load, as the slot table sees it: counted
// references, idle eviction and byte counters. Without a loaded pack it holds nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace Zaph {

struct Texture;

class ReplacementMap {
public:
    // Bytes of loaded replacements in use, held idle, and the limit the pool trims to.
    uint64_t usedBytes = 0;
    uint64_t cachedBytes = 0;
    uint64_t limit = 0;

    // A slot takes or drops its counted reference on a pooled replacement.
    void addReference(Texture *texture);
    void releaseTexture(Texture *texture);
    // Moves idle replacements beyond the limit to `evicted` (deleted later under the cache's
    // lock count).
    void evictIdle(std::vector<Texture *> &evicted);
};

} // namespace Zaph
