// Not part of the update module's API: the rules that turn a verified payload into a manifest
// and a manifest into a decision, open to the tests. Pure functions; any thread.
#pragma once

#include "core/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sorvana::core::detail {

// The manifest from a verified payload; InvalidValueError for every rule it breaks.
UpdateManifest parse_manifest(const nlohmann::json& payload, const std::vector<std::string>& official_hosts);

// The decision for an installed version and a manifest; InvalidValueError for a bad version.
UpdateDecision decide(const std::string& installed_version, const UpdateManifest& manifest, bool offline);

}  // namespace sorvana::core::detail
