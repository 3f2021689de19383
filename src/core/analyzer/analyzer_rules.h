// The engine's decision rules after the scoring as a visible chain: each rule of the key and
// tempo decisions records whether it ran, whether it changed the value (before -> after) or
// which of its guards refused it. Plain values; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvana::core {

// A key name ("A Minor") or a tempo in BPM; nothing when the rule did not run.
using RuleValue = std::variant<std::monostate, double, std::string>;

struct RuleStep {
    std::string name;
    std::string since;     // the engine version that added the rule
    bool ran = false;      // false: an earlier step had settled the value, or there was nothing to judge
    bool fired = false;    // it changed the value
    RuleValue before;
    RuleValue after;
    std::string refused;   // the guard that kept it from firing (empty when it fired or did not run)
    bool operator==(const RuleStep&) const = default;
};

// One entry of a rule table: what the rule is called and the engine version that added it.
struct RuleInfo {
    std::string_view name;
    std::string_view since;
};

// A step of the table not yet run.
inline RuleStep rule_step(const RuleInfo& info) {
    RuleStep step;
    step.name = info.name;
    step.since = info.since;
    return step;
}

// The steps as diagnostics: a list of maps with name, since, ran, fired, before, after and refused.
nlohmann::ordered_json rules_json(const std::vector<RuleStep>& steps);

}  // namespace sorvana::core
