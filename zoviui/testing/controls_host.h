// The menu host's names for the controls page, for its script: "bind:I:S" (the binding button of
// input I, slot S; as a value the binding's type and id), "recording:I:S" ("yes" or "no"),
// "device-toggle", "controls-reset" and "controls-profile" (the profile label's text); with
// players: "assign-players", "card-edit:N" (a full card's Edit Profile), "card-icon:N" (its icon
// state as a value), "page-view" ("cards" or "mappings"), and of the assignment modal
// "players-confirm", "players-retry", "players-keep", "players-shown", "assigning" and
// "modal-card:N" (a compact card's icon state).
#pragma once

#include <string>

#include "zoviui/src/core/ui_element.h"

namespace zoviui::host {

// Null for a name that is not one of these (the caller holds the UI mutex).
Element* lookup_controls(const std::string& name);
// Empty for a name that is not one of these.
std::string query_controls(const std::string& name);

}  // namespace zoviui::host
