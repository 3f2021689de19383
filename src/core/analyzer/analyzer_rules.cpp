/*
 * Turns recorded rule steps into a JSON array, one object per step in the order given, with keys
 * in the order they are inserted. Each before or after value becomes a number, a string or null,
 * depending on what the variant holds.
 */
#include "core/analyzer/analyzer_rules.h"

#include <nlohmann/json.hpp>

namespace sorvana::core {

namespace {

nlohmann::ordered_json value_json(const RuleValue& value) {
    if (const auto* bpm = std::get_if<double>(&value)) return *bpm;
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return nullptr;
}

}  // namespace

nlohmann::ordered_json rules_json(const std::vector<RuleStep>& steps) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const RuleStep& s : steps) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["name"] = s.name;
        j["since"] = s.since;
        j["ran"] = s.ran;
        j["fired"] = s.fired;
        j["before"] = value_json(s.before);
        j["after"] = value_json(s.after);
        // No refusal is written as null, not as an empty string.
        j["refused"] = s.refused.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.refused);
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace sorvana::core
