// The states the records and settings take, and the one table per state that holds its exact
// stored and shown text. The table, the history file, the CLI and the window read texts only
// from here. Pure data and functions; any thread.
#pragma once

#include "core/text/plain_text.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace sorvana::core {

// A track's status line in the table (and in the history file).
enum class TrackStatus {
    Pending,
    Analysing,
    Analysed,
    ReanalysisPending,
    KeyReanalysisNeeded,
    Missing,
    AnalysisFailed,
    ReanalysisFailed,
    AutoFixed,
    AutoFixedTags,
    AutoFixedName,
    AutoFixIncomplete,
    TagsWritten,
    Renamed,
    RenamedByUser,
    RenameUndone,
    Moved,
    TagsEdited,
    BatchTagsEdited,
    BatchCoverReplaced,
    BatchRenamed,
    TagsRemoved,
    Relinked,
};

// How far the quality probe got: scheduled, numbers known, too little known, failed.
enum class QualityState { Pending, Valid, Unknown, Error };

// The quality classification the table colours by; never guessed from missing data.
enum class QualityLevel { Low, Good, Unknown };

enum class KeyMode { Major, Minor };

// How a rename writes the key: Camelot code (8A) or key name (A Minor).
enum class KeyFormat { Camelot, Musical };

// Where the analysis tags put the energy rating.
enum class EnergyTarget { Energy, Comment, Artist, Label };

// How the key tag spells the key: Camelot code (8A), Open Key (1m) or the ID3 convention (Am, F#).
enum class TagKeyNotation { Camelot, OpenKey, Musical };

template <class State>
struct StateTexts;

// The first row of a state is its text; later rows of the same state are older spellings that
// are still read.
template <>
struct StateTexts<TrackStatus> {
    static constexpr std::array<std::pair<TrackStatus, std::string_view>, 24> rows = {{
        {TrackStatus::Pending, "Chờ phân tích"},
        {TrackStatus::Pending, "Cho phan tich"},
        {TrackStatus::Analysing, "Đang phân tích…"},
        {TrackStatus::Analysed, "Đã phân tích"},
        {TrackStatus::ReanalysisPending, "Chờ phân tích lại"},
        {TrackStatus::KeyReanalysisNeeded, "Cần phân tích lại key"},
        {TrackStatus::Missing, "Không tìm thấy file"},
        {TrackStatus::AnalysisFailed, "Lỗi"},
        {TrackStatus::ReanalysisFailed, "Lỗi phân tích lại"},
        {TrackStatus::AutoFixed, "Đã tự sửa tag + tên file"},
        {TrackStatus::AutoFixedTags, "Đã tự sửa tag"},
        {TrackStatus::AutoFixedName, "Đã tự sửa tên file"},
        {TrackStatus::AutoFixIncomplete, "Đã phân tích · Tự động sửa chưa đủ"},
        {TrackStatus::TagsWritten, "Da ghi tag"},
        {TrackStatus::Renamed, "Da doi ten"},
        {TrackStatus::RenamedByUser, "Đã sửa tên"},
        {TrackStatus::RenameUndone, "Da khoi phuc ten"},
        {TrackStatus::Moved, "Đã di chuyển"},
        {TrackStatus::TagsEdited, "Đã sửa Tag"},
        {TrackStatus::BatchTagsEdited, "Đã sửa TAG hàng loạt"},
        {TrackStatus::BatchCoverReplaced, "Đã thay Cover hàng loạt"},
        {TrackStatus::BatchRenamed, "Đã đổi tên hàng loạt"},
        {TrackStatus::TagsRemoved, "Đã xóa toàn bộ tag"},
        {TrackStatus::Relinked, "Đã tìm lại file"},
    }};
};

template <>
struct StateTexts<QualityState> {
    static constexpr std::array<std::pair<QualityState, std::string_view>, 4> rows = {{
        {QualityState::Pending, "pending"},
        {QualityState::Valid, "valid"},
        {QualityState::Unknown, "unknown"},
        {QualityState::Error, "error"},
    }};
};

template <>
struct StateTexts<QualityLevel> {
    static constexpr std::array<std::pair<QualityLevel, std::string_view>, 3> rows = {{
        {QualityLevel::Low, "low"},
        {QualityLevel::Good, "good"},
        {QualityLevel::Unknown, "unknown"},
    }};
};

template <>
struct StateTexts<KeyMode> {
    static constexpr std::array<std::pair<KeyMode, std::string_view>, 2> rows = {{
        {KeyMode::Major, "major"},
        {KeyMode::Minor, "minor"},
    }};
};

template <>
struct StateTexts<KeyFormat> {
    static constexpr std::array<std::pair<KeyFormat, std::string_view>, 4> rows = {{
        {KeyFormat::Camelot, "camelot"},
        {KeyFormat::Musical, "musical"},
        {KeyFormat::Musical, "note"},
        {KeyFormat::Musical, "musical_key"},
    }};
};

// In the order the settings offer them.
template <>
struct StateTexts<EnergyTarget> {
    static constexpr std::array<std::pair<EnergyTarget, std::string_view>, 4> rows = {{
        {EnergyTarget::Energy, "energy"},
        {EnergyTarget::Comment, "comment"},
        {EnergyTarget::Artist, "artist"},
        {EnergyTarget::Label, "label"},
    }};
};

// In the order the settings offer them.
template <>
struct StateTexts<TagKeyNotation> {
    static constexpr std::array<std::pair<TagKeyNotation, std::string_view>, 3> rows = {{
        {TagKeyNotation::Camelot, "camelot"},
        {TagKeyNotation::OpenKey, "open-key"},
        {TagKeyNotation::Musical, "musical"},
    }};
};

// The text of a state (its first row).
template <class State>
constexpr std::string_view state_text(State state) {
    for (const auto& [value, text] : StateTexts<State>::rows) {
        if (value == state) return text;
    }
    return {};
}

// The state a text names, exactly as stored (older spellings included); nothing for other texts.
template <class State>
constexpr std::optional<State> state_from_text(std::string_view text) {
    for (const auto& [value, row_text] : StateTexts<State>::rows) {
        if (row_text == text) return value;
    }
    return std::nullopt;
}

// Every state once, in table order (for choosers and help texts).
template <class State>
constexpr auto all_states() {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < StateTexts<State>::rows.size(); ++i) {
            bool first = true;
            for (std::size_t j = 0; j < i; ++j) first = first && StateTexts<State>::rows[j].first != StateTexts<State>::rows[i].first;
            n += first ? 1 : 0;
        }
        return n;
    }();
    std::array<State, count> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < StateTexts<State>::rows.size(); ++i) {
        bool first = true;
        for (std::size_t j = 0; j < n; ++j) first = first && out[j] != StateTexts<State>::rows[i].first;
        if (first) out[n++] = StateTexts<State>::rows[i].first;
    }
    return out;
}

// The energy targets in the order the settings offer them.
inline constexpr auto ENERGY_TARGETS = all_states<EnergyTarget>();

// A mode text counts as minor when its lower-case form begins with "min" (Min, MINOR, minor);
// every other text, the empty one included, counts as major.
constexpr KeyMode key_mode_from_text(std::string_view mode) {
    return mode.size() >= 3 && equal_ignoring_ascii_case(mode.substr(0, 3), "min") ? KeyMode::Minor : KeyMode::Major;
}

// A stored key-format text in any letter case ("musical", "note", "musical_key" name the key
// name); every other text counts as Camelot.
constexpr KeyFormat key_format_from_text(std::string_view text) {
    for (const auto& [value, row_text] : StateTexts<KeyFormat>::rows) {
        if (equal_ignoring_ascii_case(row_text, text)) return value;
    }
    return KeyFormat::Camelot;
}

}  // namespace sorvana::core
