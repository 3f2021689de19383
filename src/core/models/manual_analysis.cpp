#include "core/models/manual_analysis.h"

#include "core/camelot/camelot.h"
#include "core/models/user_error.h"

namespace sorvana::core {

void apply_manual_analysis(TrackResult& track, double bpm, const std::string& camelot, int energy) {
    if (!(bpm >= MANUAL_BPM_MIN && bpm <= MANUAL_BPM_MAX)) throw UserError("BPM phải nằm trong khoảng 40–260.");
    if (energy < MANUAL_ENERGY_MIN || energy > MANUAL_ENERGY_MAX)
        throw UserError("Energy phải nằm trong khoảng 1–10.");
    const auto [root, mode] = from_camelot(camelot);

    track.bpm = bpm;
    track.bpm_type = BPM_TYPE_MANUAL;
    track.bpm_min = bpm;
    track.bpm_max = bpm;
    track.bpm_transition_at.reset();
    track.grid_confidence.reset();
    track.time_signature.clear();
    track.bpm_note = MANUAL_BPM_NOTE;
    track.camelot = to_camelot(root, mode);
    track.musical_key = display_key(root, mode);
    track.energy = energy;
    track.status = STATUS_MANUAL_TAG;
    track.error.clear();
}

}  // namespace sorvana::core
