/*
 * Keeps the order of the opened mods and the two sets that turn them on: enabled_mods for direct
 * requests and auto_enabled_mods for what their dependencies pull in. The stored configuration is
 * applied through the same enable_mod_locked that later toggles use. Public calls take
 * mod_state_mutex and the helpers expect it held, so content-type callbacks run under the lock.
 * mod_order and mod_order_positions are inverses, and the second is rebuilt whenever the first
 * changes.
 */
#include <algorithm>

#include "libzovi/src/mods/mod_context.h"

namespace zovi::mods {

// Inverts mod_order: {2, 0, 1} gives positions {1, 2, 0}. A mod missing from the order keeps -1.
void ModContext::rebuild_mod_order_positions() {
    mod_order_positions.assign(opened_mods.size(), -1);
    for (std::size_t i = 0; i < mod_order.size(); ++i) mod_order_positions[mod_order[i]] = static_cast<std::int64_t>(i);
}

void ModContext::load_mods_config() {
    std::string game_mode = get_latest_game_mode();
    std::set<std::string> stored_enabled;
    std::vector<std::string> stored_order;
    std::filesystem::path path;
    {
        std::lock_guard lock(mod_state_mutex);
        path = mods_config_path;
    }
    // The file is read with the lock released, so disk access does not hold up other users of the
    // mod state.
    const bool read = read_mods_config_file(path, game_mode, stored_enabled, stored_order);

    // The result is applied in one piece, so that the config-save thread never sees half of it.
    std::lock_guard lock(mod_state_mutex);
    if (read) latest_game_mode = game_mode;
    const std::size_t count = opened_mods.size();
    std::vector<std::size_t> keys(count);
    std::vector<bool> listed(count, false);
    for (std::size_t h = 0; h < count; ++h) keys[h] = h;
    for (std::size_t i = 0; i < stored_order.size(); ++i) {
        auto it = mod_indices_by_id.find(stored_order[i]);
        if (it == mod_indices_by_id.end()) continue;
        // Unlisted mods keep keys below count and so sort before the listed ones. With mods A, B,
        // C opened and C, A stored, the keys are 4, 1, 3 and the order becomes B, C, A. If an id
        // is stored twice, its last place counts.
        keys[it->second] = count + i;
        listed[it->second] = true;
    }
    mod_order.resize(count);
    for (std::size_t h = 0; h < count; ++h) mod_order[h] = h;
    std::stable_sort(mod_order.begin(), mod_order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    rebuild_mod_order_positions();

    for (std::size_t h = 0; h < count; ++h) {
        const ModManifest& manifest = opened_mods[h].manifest;
        // The default applies to unlisted mods alone; a listed mod absent from the enabled set
        // stays off. Nothing is saved, as this state was just loaded.
        if (stored_enabled.contains(manifest.mod_id) || (!listed[h] && manifest.enabled_by_default)) {
            enable_mod_locked(manifest.mod_id, true, false);
        }
    }
}

void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool save) {
    std::lock_guard lock(mod_state_mutex);
    enable_mod_locked(mod_id, enabled, save);
}

void ModContext::call_on_enabled(ModHandle& mod) {
    for (ModContentTypeId type : mod.content_types) {
        if (content_types[type].on_enabled) content_types[type].on_enabled(*this, mod);
    }
}

void ModContext::call_on_disabled(ModHandle& mod) {
    for (ModContentTypeId type : mod.content_types) {
        if (content_types[type].on_disabled) content_types[type].on_disabled(*this, mod);
    }
}

// Every required dependency reachable from the roots through opened mods, known-issue versions
// excepted. With call_enabled, newly reached ones enter auto_enabled_mods (and are told so while
// a game is loaded); otherwise the closure is only computed.
std::set<std::string> ModContext::required_closure(const std::vector<std::string>& roots, bool call_enabled) {
    // Starting from the present set keeps mods already pulled in from being told again, while a
    // plain computation starts empty so that stale entries can drop out.
    std::set<std::string> reached = call_enabled ? auto_enabled_mods : std::set<std::string>();
    std::vector<std::string> work = roots;
    while (!work.empty()) {
        const std::string current = std::move(work.back());
        work.pop_back();
        auto it = mod_indices_by_id.find(current);
        if (it == mod_indices_by_id.end()) continue;
        for (const ModDependency& dep : opened_mods[it->second].manifest.dependencies) {
            if (dep.optional || reached.contains(dep.mod_id) || is_mod_known_issue_version(dep.mod_id, dep.version))
                continue;
            // Marking before the visit ends dependency cycles. An id that is not opened is still
            // recorded, but it gets no callback and leads no further.
            reached.insert(dep.mod_id);
            work.push_back(dep.mod_id);
            if (call_enabled) {
                auto_enabled_mods.insert(dep.mod_id);
                auto opened = mod_indices_by_id.find(dep.mod_id);
                if (is_game_loaded() && opened != mod_indices_by_id.end()) call_on_enabled(opened_mods[opened->second]);
            }
        }
    }
    return reached;
}

// Expects mod_state_mutex held. A refused request returns before any change and before the save is
// queued.
void ModContext::enable_mod_locked(const std::string& mod_id, bool enabled, bool save) {
    auto it = mod_indices_by_id.find(mod_id);
    if (it == mod_indices_by_id.end()) return;
    ModHandle& mod = opened_mods[it->second];
    if (is_game_loaded() && (!mod.runtime_toggleable || !mod.supports_game(loaded_game_index))) return;
    if (is_mod_known_issue_version(mod_id, mod.manifest.version)) return;

    if (enabled) {
        if (enabled_mods.insert(mod_id).second) {
            if (is_game_loaded()) call_on_enabled(mod);
            required_closure({mod_id}, true);
        }
    } else if (enabled_mods.erase(mod_id) != 0) {
        if (is_game_loaded()) call_on_disabled(mod);
        // A dependency may have several dependents, so the set is computed afresh from the mods
        // still enabled. If A and B both require C, disabling A keeps C, and disabling B as well
        // drops it.
        std::set<std::string> fresh =
            required_closure(std::vector<std::string>(enabled_mods.begin(), enabled_mods.end()), false);
        if (is_game_loaded()) {
            // The old set must be compared before it is replaced below, or the dropped mods could
            // not be told.
            for (const std::string& old : auto_enabled_mods) {
                if (fresh.contains(old)) continue;
                auto opened = mod_indices_by_id.find(old);
                if (opened != mod_indices_by_id.end()) call_on_disabled(opened_mods[opened->second]);
            }
        }
        auto_enabled_mods = std::move(fresh);
    }
    if (save) queue_action(ModConfigQueueSave{});
}

void ModContext::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index) {
    std::lock_guard lock(mod_state_mutex);
    auto found = mod_indices_by_id.find(mod_id);
    if (found == mod_indices_by_id.end()) return;
    const std::size_t moved = found->second;

    // The mod leaves its old place first and the position counts the game's mods without it, so
    // the mod ends at the requested position whether it moves up or down.
    std::vector<std::size_t> order;
    order.reserve(mod_order.size());
    bool inserted = false;
    std::size_t j = 0;
    for (std::size_t entry : mod_order) {
        if (entry == moved) continue;
        // Mods outside the filter keep their relative order and do not count. In A, X, B, C with X
        // filtered out, moving A to 1 gives X, B, A, C.
        if (passes_game_filter(opened_mods[entry], mod_game_id)) {
            if (!inserted && j == index) {
                order.push_back(moved);
                inserted = true;
            }
            ++j;
        }
        order.push_back(entry);
    }
    // An index at or past the number of other matching mods puts the mod last.
    if (!inserted) order.push_back(moved);
    mod_order = std::move(order);
    rebuild_mod_order_positions();
    // Callbacks come after both order vectors are updated, so they see the new order.
    for (ModContentTypeId type : opened_mods[moved].content_types) {
        if (content_types[type].on_reordered) content_types[type].on_reordered(*this);
    }
    queue_action(ModConfigQueueSave{});
}

}  // namespace zovi::mods

