// UTC times of the update policy: ISO 8601 parsing (a time without an offset is UTC) and
// seconds since the Unix epoch. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace sorvana::core {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// Accepts a JSON text value holding an ISO 8601 date ("2026-05-01", "20260501") optionally
// followed by "T" or " " and a time (HH, HH:MM, HH:MM:SS, HHMM, HHMMSS, with a fraction of any
// length after "." or ",", cut to microseconds) and an offset ("Z", ±HH, ±HHMM, ±HH:MM,
// ±HH:MM:SS[.ffffff]). Every "Z" is first replaced by "+00:00". Throws InvalidValueError:
// "Thiếu thời gian UTC từ server." for a value that is not text or is blank, another message
// for text that is not such a time.
UtcTime parse_utc(const nlohmann::json& value);
UtcTime parse_utc(const std::string& text);

// parse_utc as seconds since the Unix epoch.
double utc_timestamp(const nlohmann::json& value);

// The local clock, in seconds since the Unix epoch.
double now_utc_seconds();

}  // namespace sorvana::core
