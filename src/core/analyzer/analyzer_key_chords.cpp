// The chords of a key, in one table: which triads belong to a key and what each weighs in the
// chord and cadence scores over all keys.
#include "core/analyzer/analyzer_key_internal.h"
#include "dsp/array_math.h"

#include <algorithm>
#include <array>

namespace sorvana::core::detail {

namespace {

struct ChordOfKey {
    KeyMode key_mode;
    int interval;  // root above the tonic
    KeyMode chord_mode;
    double weight;  // in the chord scores
};

constexpr KeyMode MAJ = KeyMode::Major;
constexpr KeyMode MIN = KeyMode::Minor;

// Diatonic triads with their weights; the major key's borrowed iv and bVII and the minor key's
// dorian IV belong to the key (the chord fit of the opening and final chord rules counts them) but
// weigh as an unlisted chord in the scores.
constexpr std::array<ChordOfKey, 16> CHORDS_OF_KEYS = {{
    {MAJ, 0, MAJ, 1.8},  {MAJ, 2, MIN, 0.55}, {MAJ, 4, MIN, 0.5},
    {MAJ, 5, MAJ, 0.85}, {MAJ, 7, MAJ, 1.0},  {MAJ, 9, MIN, 0.65},
    {MAJ, 5, MIN, UNLISTED_CHORD_WEIGHT}, {MAJ, 10, MAJ, UNLISTED_CHORD_WEIGHT},
    {MIN, 0, MIN, 1.8},  {MIN, 3, MAJ, 0.65}, {MIN, 5, MIN, 0.85},
    {MIN, 7, MIN, 0.55}, {MIN, 7, MAJ, 0.55}, {MIN, 8, MAJ, 0.75},
    {MIN, 10, MAJ, 0.75}, {MIN, 5, MAJ, UNLISTED_CHORD_WEIGHT},
}};

const ChordOfKey* chord_of_key(KeyMode key_mode, int interval, KeyMode chord_mode) {
    for (const ChordOfKey& c : CHORDS_OF_KEYS) {
        if (c.key_mode == key_mode && c.interval == interval && c.chord_mode == chord_mode) return &c;
    }
    return nullptr;
}

}  // namespace

int interval_above(int root, int tonic) { return ((root - tonic) % 12 + 12) % 12; }

bool chord_belongs_to_key(KeyMode key_mode, int interval, KeyMode chord_mode) {
    return chord_of_key(key_mode, interval, chord_mode) != nullptr;
}

double chord_weight(KeyMode key_mode, int interval, KeyMode chord_mode) {
    const ChordOfKey* c = chord_of_key(key_mode, interval, chord_mode);
    return c ? c->weight : UNLISTED_CHORD_WEIGHT;
}

KeyScores weighted_chord_scores(std::span<const BarObservation> observations) {
    const std::vector<Chord> chords = chords_of(observations);
    KeyScores scores{};
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (KeyMode mode : {KeyMode::Major, KeyMode::Minor}) {
            double support = 0.0;
            for (const Chord& c : chords) support += c.clarity * chord_weight(mode, interval_above(c.root, tonic), c.mode);
            scores[candidate_index(tonic, mode)] = support + 0.75 * cadence_score(chords, tonic, mode);
        }
    }
    const double spread = dsp::std_dev(std::span<const double>(scores.data(), scores.size()), 0);
    return softmax(scores, std::max(0.35, 1.4 * spread));
}

}  // namespace sorvana::core::detail
