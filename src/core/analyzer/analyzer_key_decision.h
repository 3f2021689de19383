// The key of a decoded signal: Camelot number from section votes over three chromas, then the
// choice between the minor key and its relative major, with a confidence and an ambiguity flag.
// Reentrant; called on analysis threads, several files at once.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>

namespace sorvana::core {

struct KeyDecision {
    std::string root;     // one of NOTE_NAMES
    std::string mode;     // "minor" or "major"
    std::string camelot;  // 1A ... 12B
    double confidence = 0;
    bool ambiguous = false;
    bool operator==(const KeyDecision&) const = default;
};

// bpm 0 (or not finite) means no tempo: beats are then tracked without a hint. With a
// diagnostics map, its key-diagnostics entries are added and the root-signal fusion takes part
// in the confidence (which can therefore differ; the key never does).
KeyDecision detect_key(std::span<const float> y, int sr, double bpm, std::span<const float> tempo_envelope,
                       nlohmann::ordered_json* diagnostics);

}  // namespace sorvana::core
