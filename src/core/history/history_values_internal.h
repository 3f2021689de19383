// The tolerant value readers of the history file, declared for its tests; not part of the
// module's API. A wrong type or an unreadable value gives the default instead of an error.
// Pure functions; any thread.
#pragma once

#include "core/history/json_value.h"
#include "core/models/beat_grid.h"

#include <map>
#include <optional>
#include <string>

namespace sorvana::core::detail {

// Real: a JSON number, or a string holding a decimal number; non-finite values are absent.
std::optional<double> optional_float(const JsonValue* v);
// Integer: a JSON integer, a real truncated toward zero, or a string holding an integer.
std::optional<long long> optional_int(const JsonValue* v);

std::optional<double> history_float(const JsonValue& obj, const char* key);
std::optional<long long> history_int(const JsonValue& obj, const char* key);
// The stored string; absent, null, empty or not a string gives the default.
std::string history_text(const JsonValue& obj, const char* key, const std::string& fallback);
bool history_flag(const JsonValue& obj, const char* key);
// Name -> real; values that are not numbers are dropped; a non-object gives an empty set.
std::map<std::string, double> history_features(const JsonValue& obj, const char* key);
// Grid segments from an array of {start, bpm, beats_per_bar}; the whole list is dropped when one
// segment is unreadable or the starts do not rise.
std::vector<GridSegment> history_grid_segments(const JsonValue& obj, const char* key);

}  // namespace sorvana::core::detail
