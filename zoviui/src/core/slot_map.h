// A slot map with generation-checked 32-bit ids, used for the context registry and for the
// resources of each context. Freed slots are reused only after more than 64 others were freed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zoviui {

// Id layout: bits 0-11 slot in its block, 12-19 block, 20-29 generation (1-1023; 0 never valid).
inline constexpr std::uint32_t slot_index_mask = 0xFFFFF;
// The shift equals the width of slot_index_mask, 20 bits, so index and generation never overlap in
// an id.
inline constexpr std::uint32_t slot_generation_shift = 20;
inline constexpr std::uint32_t slot_generation_mask = 0x3FF;
inline constexpr std::uint32_t slot_block_size = 4096;
// 256 blocks of 4096 slots make 1048576 indices, exactly what the 20 index bits can hold; change
// these constants together.
inline constexpr std::uint32_t slot_max_blocks = 256;
inline constexpr std::size_t slot_reuse_after = 64;

// The generation after `g`: 1023 wraps to 1, so a slot keeps handing out ids that validate.
constexpr std::uint16_t next_slot_generation(std::uint16_t g) {
    return static_cast<std::uint16_t>(g >= slot_generation_mask ? 1 : g + 1);
}

// Each block is a separate heap allocation that stays put when more are added, so a pointer from
// get() holds until its value is erased or the map is cleared. A freed slot's header already
// carries the generation of its next use.
template <typename T>
class SlotMap {
public:
    SlotMap() = default;
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;
    ~SlotMap() { clear(); }

    // Makes a value in place and returns its id; 0xFFFFFFFF when every slot is taken.
    template <typename... Args>
    std::uint32_t allocate(Args&&... args) {
        // With 64 slots waiting a fresh one is still taken; the 65th makes the oldest eligible.
        if (freed_.size() > slot_reuse_after) {
            // The queued id already holds the generation that erase() raised, so it is returned
            // unchanged.
            std::uint32_t id = freed_.front();
            freed_.pop_front();
            std::uint32_t index = id & slot_index_mask;
            Block& b = *blocks_[index / slot_block_size];
            Header& h = b.headers[index % slot_block_size];
            new (b.value(index % slot_block_size)) T(std::forward<Args>(args)...);
            h.freed = false;
            ++live_;
            return id;
        }
        // Only the last block can have slots that were never used, as a new one is added only once
        // it is full.
        if (blocks_.empty() || blocks_.back()->handed_out == slot_block_size) {
            if (blocks_.size() >= slot_max_blocks) return 0xFFFFFFFFu;
            blocks_.push_back(std::make_unique<Block>());
        }
        Block& b = *blocks_.back();
        std::uint32_t slot = b.handed_out;
        // Slot 5 of the third block gives 2 * 4096 + 5 = 8197, and with generation 1 the id
        // 0x00102005.
        std::uint32_t index = static_cast<std::uint32_t>(blocks_.size() - 1) * slot_block_size + slot;
        // Built before the header and the counters change, so a throwing constructor leaves the
        // slot unclaimed.
        new (b.value(slot)) T(std::forward<Args>(args)...);
        b.headers[slot] = Header{1, false};
        ++b.handed_out;
        ++live_;
        if (!any_ || index > highest_) highest_ = index;
        any_ = true;
        return (1u << slot_generation_shift) | index;
    }

    T* get(std::uint32_t id) {
        std::uint32_t index = id & slot_index_mask;
        // any_ tells an empty map from one whose highest index is 0.
        if (!any_ || index > highest_) return nullptr;
        std::uint32_t block = index / slot_block_size;
        if (block >= blocks_.size() || !blocks_[block]) return nullptr;
        Block& b = *blocks_[block];
        std::uint32_t slot = index % slot_block_size;
        if (slot >= b.handed_out) return nullptr;
        const Header& h = b.headers[slot];
        // This rejects stale ids: once 0x00100000 is erased its slot has generation 2, so the old
        // id fails even after the slot is reused.
        if (h.freed || h.generation != ((id >> slot_generation_shift) & slot_generation_mask)) return nullptr;
        return b.value(slot);
    }

    bool erase(std::uint32_t id) {
        std::uint32_t gen = (id >> slot_generation_shift) & slot_generation_mask;
        if (gen == 0 || get(id) == nullptr) return false;
        std::uint32_t index = id & slot_index_mask;
        Block& b = *blocks_[index / slot_block_size];
        std::uint32_t slot = index % slot_block_size;
        Header& h = b.headers[slot];
        // The header changes before the destructor runs, so a lookup of this id from inside it
        // finds nothing.
        h.generation = next_slot_generation(h.generation);
        h.freed = true;
        b.value(slot)->~T();
        --live_;
        // Queued only after destruction, so an allocate() made by the destructor cannot take
        // storage still in use.
        freed_.push_back((static_cast<std::uint32_t>(h.generation & slot_generation_mask) << slot_generation_shift) |
                         index);
        return true;
    }

    void clear() {
        for (std::size_t bi = 0; bi < blocks_.size(); ++bi) {
            Block& b = *blocks_[bi];
            for (std::uint32_t s = 0; s < b.handed_out; ++s)
                if (!b.headers[s].freed) {
                    b.headers[s].freed = true;
                    b.value(s)->~T();
                }
        }
        // The generations go with the blocks, so numbering starts over: the next id is again
        // 0x00100000.
        blocks_.clear();
        freed_.clear();
        live_ = 0;
        highest_ = 0;
        any_ = false;
    }

    // Calls f(id, value) for every live value in slot order.
    template <typename F>
    void for_each(F&& f) {
        for (std::size_t bi = 0; bi < blocks_.size(); ++bi) {
            Block& b = *blocks_[bi];
            // The bound is read again on each pass, so values that f adds in later slots are
            // visited too. f may erase the value it is given but must not clear the map.
            for (std::uint32_t s = 0; s < b.handed_out; ++s) {
                if (b.headers[s].freed) continue;
                std::uint32_t index = static_cast<std::uint32_t>(bi) * slot_block_size + s;
                f((static_cast<std::uint32_t>(b.headers[s].generation) << slot_generation_shift) | index, *b.value(s));
            }
        }
    }

    std::size_t size() const { return live_; }
    std::size_t freed_count() const { return freed_.size(); }

private:
    struct Header {
        std::uint16_t generation = 0;
        bool freed = true;
    };
    // Raw bytes, so T needs no default constructor; the map itself must destroy the live values
    // before a block goes.
    struct Block {
        alignas(T) unsigned char storage[sizeof(T) * slot_block_size];
        Header headers[slot_block_size];
        // Slots below this count have held a value at least once; the others are untouched
        // storage.
        std::uint32_t handed_out = 0;
        T* value(std::uint32_t slot) { return std::launder(reinterpret_cast<T*>(storage + sizeof(T) * slot)); }
    };
    std::vector<std::unique_ptr<Block>> blocks_;
    // Ids for the next use of freed slots, oldest first.
    std::deque<std::uint32_t> freed_;
    std::size_t live_ = 0;
    std::uint32_t highest_ = 0;
    bool any_ = false;
};

}  // namespace zoviui
