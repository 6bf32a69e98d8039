/*
 * Keeps the mod list and the mods' options on disk. Two free functions convert between the list
 * file and plain containers. On the save thread, config_save_thread_main waits on
 * config_save_queue, gathers requests that come close together and passes them to save_pending,
 * which copies the state under the locks and writes the files after releasing them.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "libzovi/src/base/safe_file.h"
#include "libzovi/src/mods/json_file.h"
#include "libzovi/src/mods/mod_context.h"

namespace zovi::mods {

using json = nlohmann::json;

// Returns false only when the document cannot be read; one that is not an object counts as read
// and changes nothing. Ids are added to enabled_mods and mod_order without clearing them first.
// latest_game_mode keeps its value when the key is absent, but is emptied when the value is not
// text.
bool read_mods_config_file(const std::filesystem::path& path, std::string& latest_game_mode,
                           std::set<std::string>& enabled_mods, std::vector<std::string>& mod_order) {
    json doc;
    if (!read_json_document(path, doc)) return false;
    if (!doc.is_object()) return true;

    // A list is taken whole or not at all: ["a", 1] is ignored, while an empty list passes.
    auto all_strings = [](const json& value) {
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_string(); });
    };
    if (auto it = doc.find("enabled_mods"); it != doc.end() && all_strings(*it)) {
        for (const auto& id : *it) enabled_mods.insert(id.get<std::string>());
    }
    if (auto it = doc.find("mod_order"); it != doc.end() && all_strings(*it)) {
        for (const auto& id : *it) mod_order.push_back(id.get<std::string>());
    }
    if (auto it = doc.find("latest_game_mode"); it != doc.end()) {
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
    }
    return true;
}

bool write_mods_config_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                            const std::set<std::string>& enabled_mods, const std::vector<std::string>& mod_order) {
    json doc = json::object();
    doc["enabled_mods"] = json(enabled_mods);
    doc["latest_game_mode"] = latest_game_mode;
    doc["mod_order"] = json(mod_order);
    return write_json_document(path, doc);
}

void ModContext::config_save_thread_main() {
    std::set<std::string> mods_to_save;
    bool save_mods_config = false;
    bool ending = false;
    auto handle = [&](ModConfigQueueAction& action) {
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, ModConfigQueueSaveMod>) {
                    // Being a set, it turns ten requests for one mod in a batch into one write.
                    mods_to_save.insert(std::move(a.mod_id));
                } else if constexpr (std::is_same_v<T, ModConfigQueueEnd>) {
                    ending = true;
                } else {
                    save_mods_config = true;
                }
            },
            action);
    };
    while (!ending) {
        ModConfigQueueAction action;
        config_save_queue.wait_dequeue(action);
        handle(action);
        // Gather until a full delay passes without a new action; the end request stops gathering
        // and the pending writes are made before the thread ends.
        while (!ending && config_save_queue.wait_dequeue_timed(action, save_delay)) handle(action);
        save_pending(mods_to_save, save_mods_config);
    }
}

void ModContext::save_pending(std::set<std::string>& mods_to_save, bool& save_mods_config) {
    if (!mods_to_save.empty()) {
        // The documents and their paths are taken under the locks and written after: a rescan may
        // destroy the configuration objects as soon as the locks are released.
        std::vector<std::pair<std::filesystem::path, json>> documents;
        {
            std::lock_guard state_lock(mod_state_mutex);
            for (const std::string& mod_id : mods_to_save) {
                auto it = mod_indices_by_id.find(mod_id);
                // The mod may have left the list since its save was queued.
                if (it == mod_indices_by_id.end()) continue;
                const config::Config& config = opened_mods[it->second].config;
                // Taken after the state mutex and anew for each mod, so threads reading options
                // can get in between two documents.
                std::lock_guard config_lock(mod_config_mutex);
                std::filesystem::path file = config.get_file_path();
                if (!file.empty()) documents.emplace_back(std::move(file), config.to_json());
            }
        }
        for (const auto& [file, document] : documents) write_json_document(file, document);
        mods_to_save.clear();
    }
    if (!save_mods_config) return;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    std::string game_mode;
    std::filesystem::path path;
    {
        // One lock over all the copies makes the enabled set, the order and the game mode belong
        // to the same moment.
        std::lock_guard lock(mod_state_mutex);
        enabled = enabled_mods;
        order = get_mod_order_ids();
        game_mode = latest_game_mode;
        path = mods_config_path;
    }
    // A failed write is not retried: the next change writes the whole state again.
    write_mods_config_file(path, game_mode, enabled, order);
    save_mods_config = false;
}

}  // namespace zovi::mods
