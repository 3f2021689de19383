// Not the relink module's API: the scoring steps, exposed for its tests.
#pragma once

#include "core/relink/relink.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvana::core::detail {

// The part of a file name that survives renaming by key and tempo: folded stem without
// bracketed segments, Camelot-like and tempo-like words, "bpm", "tempo", "key" and "energy";
// runs of a–z and 0–9 joined by single blanks.
std::string relink_name_signature(const std::filesystem::path& path);
// The distinct blank-separated tokens of a signature, sorted; and tokens joined by blanks.
std::vector<std::string> signature_tokens(const std::string& signature);
std::string join_tokens(const std::vector<std::string>& tokens);
// Ratcliff-Obershelp similarity (2 × matched characters / total length), as difflib computes it.
double sequence_ratio(std::string_view a, std::string_view b);
// Name score of two signatures.
double relink_signature_score(const std::string& m, const std::string& f);
double relink_name_score(const std::filesystem::path& missing_path, const std::filesystem::path& candidate);
// 1 − |difference| / tolerance, limited to 0…1; nothing when either duration is unknown.
std::optional<double> relink_duration_score(std::optional<double> record_seconds, std::optional<double> candidate_seconds);
double combined_relink_score(double name_score, std::optional<double> duration_score);

}  // namespace sorvana::core::detail
