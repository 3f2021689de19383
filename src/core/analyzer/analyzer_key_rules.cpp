// The key decision's rules after the scoring, as one ordered table: the parallel-mode check on
// the tonic's own chords, then the opening and the final chord. Each records what it did.
#include "core/analyzer/analyzer_key_internal.h"

namespace sorvana::core::detail {

namespace {

// Each early return hands back the index it was given, which the caller reads as no change. Only
// when all checks pass does the tonic stay and the mode flip, so A minor becomes A major and the
// reverse.
KeyRuleOutcome parallel_mode_rule(const KeyRuleInput& in, int current) {
    const auto [tonic, mode] = candidate_from_index(current);
    if (in.bars.empty()) return {current, false, "no bars"};
    const TonicBars cleaned = tonic_bars(in.bars, tonic, mode);
    // The count is checked before the share, so a share drawn from very few tonic bars decides
    // nothing.
    if (cleaned.count < PARALLEL_MIN_TONIC_BARS) return {current, true, "too few tonic bars"};
    if (cleaned.other_mode_share < PARALLEL_MIN_SHARE) return {current, true, "tonic bars hold the mode"};
    if (!tonic_bars_favour_parallel(in.bars, in.plain_bars, tonic, mode)) {
        return {current, true, "the plain chroma disagrees"};
    }
    return {candidate_index(tonic, mode == KeyMode::Minor ? KeyMode::Major : KeyMode::Minor), true, nullptr};
}

KeyRuleOutcome opening_tonic(const KeyRuleInput& in, int current) {
    return opening_key_rule(in.bars, in.opening_root, current);
}

KeyRuleOutcome final_chord_step(const KeyRuleInput& in, int current) {
    return final_chord_rule(in.bars, in.final, in.opening_root, current);
}

}  // namespace

// Order matters: each rule judges the key left by the one before, and run_key_rules treats entry 0
// as the parallel check.
const std::array<KeyRuleEntry, KEY_RULE_COUNT> KEY_RULES = {{
    {{"parallel_mode", "2.5.3"}, parallel_mode_rule},
    {{"opening_tonic", "2.5.4"}, opening_tonic},
    {{"final_chord", "2.5.4"}, final_chord_step},
}};

KeyChain run_key_rules(const KeyRuleInput& input, int chosen) {
    KeyChain chain;
    chain.index = chosen;
    for (std::size_t i = 0; i < KEY_RULES.size(); ++i) {
        const KeyRuleEntry& rule = KEY_RULES[i];
        RuleStep step = rule_step(rule.info);
        const KeyRuleOutcome outcome = rule.apply(input, chain.index);
        step.ran = outcome.ran;
        // Taken before chain.index is overwritten below, so before and after differ when the rule
        // fired.
        step.before = key_name_of(chain.index);
        step.fired = outcome.index != chain.index;
        step.after = key_name_of(outcome.index);
        // The null test is needed because refused is a C string, and a std::string cannot be
        // assigned from null.
        if (!step.fired && outcome.refused) step.refused = outcome.refused;
        chain.index = outcome.index;
        // settled keeps the key as it stood after the parallel check, whatever the two later rules
        // do to index.
        if (i == 0) {
            chain.parallel_switch = step.fired;
            chain.settled = chain.index;
        }
        chain.steps.push_back(std::move(step));
    }
    return chain;
}

}  // namespace sorvana::core::detail
