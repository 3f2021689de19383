#include "core/models/manual_tag.h"

#include "core/camelot/camelot.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"

#include <QString>

#include <cmath>

namespace sorvana::core {

std::string normalized_camelot(const std::string& code) {
    from_camelot(code);  // refuses what the notation cannot read
    QString text = QString::fromStdString(code).trimmed().toUpper();
    while (text.size() > 1 && text.front() == u'0') text.remove(0, 1);
    return text.toStdString();
}

namespace {

void require_manual_bpm(double bpm) {
    if (!std::isfinite(bpm) || bpm < MANUAL_BPM_MIN || bpm > MANUAL_BPM_MAX) throw UserError(messages::MANUAL_BPM_RANGE);
}

void set_manual_bpm(TrackResult& result, double bpm) {
    result.bpm = bpm;
    result.bpm_type = BpmType::Manual;
    result.bpm_min = bpm;
    result.bpm_max = bpm;
    result.bpm_transition_at.reset();
    result.grid_confidence.reset();
    result.time_signature = Meter::None;
    result.bpm_note = MANUAL_BPM_NOTE;
}

}  // namespace

void apply_manual_tag(TrackResult& result, double bpm, const std::string& camelot, int energy) {
    require_manual_bpm(bpm);
    if (energy < MANUAL_ENERGY_MIN || energy > MANUAL_ENERGY_MAX) throw UserError(messages::MANUAL_ENERGY_RANGE);
    const auto [root, mode] = from_camelot(camelot);
    const std::string code = normalized_camelot(camelot);

    // A BPM equal to the one shown (two decimals, however the input rounds) is no correction:
    // the exact tempo, its type and its grid stay.
    if (!result.bpm || std::abs(*result.bpm - bpm) > 0.005 + 1e-9) set_manual_bpm(result, bpm);
    if (code != result.camelot) {
        result.camelot = code;
        result.musical_key = display_key(root, mode);
    }
    result.energy = energy;
    result.status = TrackStatus::TagsEdited;
    result.error.clear();
}

double bpm_factor_value(BpmFactor factor) {
    switch (factor) {
        case BpmFactor::Double: return 2.0;
        case BpmFactor::Half: return 0.5;
        case BpmFactor::ThreeHalves: return 1.5;
        case BpmFactor::TwoThirds: return 2.0 / 3.0;
    }
    return 1.0;
}

void apply_bpm_factor(TrackResult& result, BpmFactor factor) {
    if (!result.bpm || !(*result.bpm > 0.0)) throw UserError(messages::NO_BPM_TO_SCALE);
    const double bpm = std::nearbyint(*result.bpm * bpm_factor_value(factor) * 100.0) / 100.0;
    require_manual_bpm(bpm);
    set_manual_bpm(result, bpm);
    result.status = TrackStatus::TagsEdited;
    result.error.clear();
}

}  // namespace sorvana::core
