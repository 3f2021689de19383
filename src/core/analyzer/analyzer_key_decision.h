// The key of a decoded signal: Camelot number from section votes over three chromas, then the
// choice between the minor key and its relative major, with a confidence and an ambiguity flag.
// Reentrant; called on analysis threads, several files at once.
#pragma once

#include "core/analyzer/analyzer_rules.h"
#include "core/models/state_text.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvana::core {

struct KeyDecision {
    std::string root;     // one of NOTE_NAMES
    KeyMode mode = KeyMode::Major;
    std::string camelot;  // 1A ... 12B
    double confidence = 0;
    bool ambiguous = false;
    bool operator==(const KeyDecision&) const = default;
};

// Two non-negative shares of a minor key and its relative major, summing to 1 (or, for
// totals, two sums).
struct ModeShares {
    double minor = 0.5;
    double major = 0.5;
    bool operator==(const ModeShares&) const = default;
};

// How the four root signals (profile, bass, chord cadence, phrase edges) agreed on the key.
struct RootFusion {
    double signal_agreement = 0.0;
    int phase = 0;
    int bars = 0;
    double weight_profile = 0.0, weight_bass = 0.0, weight_chord = 0.0, weight_edge = 0.0;
    std::array<int, 4> winners{};  // candidate index of profile, bass, chord, edge
    bool operator==(const RootFusion&) const = default;
};

// The key of one window of the rolling key curve.
struct RollingKeyEntry {
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    std::string camelot;
    std::string musical_key;
    double profile_margin = 0.0;
    bool operator==(const RollingKeyEntry&) const = default;
};

struct KeyCandidateScore {
    std::string camelot;
    double score = 0.0;
    bool operator==(const KeyCandidateScore&) const = default;
};

// The evidence behind one key decision, as plain values (the pipeline renders it).
struct KeyDiagnostics {
    // The relative-mode vote.
    ModeShares downbeat, cadence, section, triad, profile;
    std::optional<ModeShares> resolution_consensus;
    bool resolution_conflict = false;
    int phase = 0;
    int bars = 0;
    double agreement = 0.0;
    double reliability = 0.0;
    RootFusion root_fusion;
    // The decision and the inputs of its confidence.
    std::string camelot_number;
    double minor_evidence = 0.0;
    double major_evidence = 0.0;
    std::string chosen_mode;
    double confidence = 0.0;
    bool ambiguous = false;
    double number_margin = 0.0;
    double method_agreement = 0.0;
    double section_agreement = 0.0;
    double harmonic_quality = 0.0;
    // The key of 30 s windows and the share that agrees with the decision.
    std::vector<RollingKeyEntry> rolling_30s;
    double rolling_master_agreement = 0.0;
    std::vector<KeyCandidateScore> top_candidates;  // five best, best first
    std::vector<RuleStep> rules;                    // the decision rules after the scoring, in order
    bool operator==(const KeyDiagnostics&) const = default;
};

// bpm 0 (or not finite) means no tempo: beats are then tracked without a hint. tempo_beats, when
// given, are the tracker's beats for this envelope at this bpm (the tempo analysis has them), so
// they are not tracked twice. harmonic, when given, is the harmonic part of y that the chroma
// reads (detail::key_chroma), computed by a caller that had the spectra anyway. With a
// diagnostics record, it is filled and the root-signal fusion takes part in the confidence
// (which can therefore differ; the key never does).
KeyDecision detect_key(std::span<const float> y, int sr, double bpm, std::span<const float> tempo_envelope,
                       KeyDiagnostics* diagnostics, const std::vector<int>* tempo_beats = nullptr,
                       std::span<const float> harmonic = {});

}  // namespace sorvana::core
