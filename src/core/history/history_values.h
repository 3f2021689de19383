// The tolerant value readers of the history file: a wrong type or an unreadable value gives
// the default instead of an error. Pure functions; any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sorvana::core {

// Real: a JSON number, or a string holding a finite decimal number.
std::optional<double> _optional_float(const nlohmann::json& v);
// Integer: a JSON integer, a real truncated toward zero, or a string holding an integer.
std::optional<long long> _optional_int(const nlohmann::json& v);
// A whole number as the file's version: the integer reader's rules.
std::optional<long long> history_whole_number(const nlohmann::json& v);

std::optional<double> history_float(const nlohmann::json& obj, const char* key);
std::optional<long long> history_int(const nlohmann::json& obj, const char* key);
// The stored string; absent, null, empty or not a string gives the default.
std::string history_text(const nlohmann::json& obj, const char* key, const std::string& fallback);
bool history_flag(const nlohmann::json& obj, const char* key);
// Name -> real; values that are not numbers are dropped; a non-object gives an empty set.
std::map<std::string, double> history_features(const nlohmann::json& obj);

}  // namespace sorvana::core
