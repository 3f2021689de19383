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

// How the tempo held over the track: one tempo, a drifting one, two parts at two tempi, or typed
// by the user; none before an analysis.
enum class BpmType { None, Straight, Dynamic, Transition, Manual };

// The meter the beat grid's accents show; none before an analysis.
enum class Meter { None, FourFour, ThreeFour, Uncertain };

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
    // The stable machine name of each state, beside its text in exports (`status_code`): what
    // scripts compare, whatever the wording of the text.
    static constexpr std::array<std::pair<TrackStatus, std::string_view>, 23> keys = {{
        {TrackStatus::Pending, "pending"},
        {TrackStatus::Analysing, "analyzing"},
        {TrackStatus::Analysed, "analyzed"},
        {TrackStatus::ReanalysisPending, "reanalysis_pending"},
        {TrackStatus::KeyReanalysisNeeded, "key_reanalysis_needed"},
        {TrackStatus::Missing, "missing"},
        {TrackStatus::AnalysisFailed, "failed"},
        {TrackStatus::ReanalysisFailed, "reanalysis_failed"},
        {TrackStatus::AutoFixed, "auto_fixed"},
        {TrackStatus::AutoFixedTags, "auto_fixed_tags"},
        {TrackStatus::AutoFixedName, "auto_fixed_name"},
        {TrackStatus::AutoFixIncomplete, "auto_fix_incomplete"},
        {TrackStatus::TagsWritten, "tags_written"},
        {TrackStatus::Renamed, "renamed"},
        {TrackStatus::RenamedByUser, "renamed_by_user"},
        {TrackStatus::RenameUndone, "rename_undone"},
        {TrackStatus::Moved, "moved"},
        {TrackStatus::TagsEdited, "tags_edited"},
        {TrackStatus::BatchTagsEdited, "batch_tags_edited"},
        {TrackStatus::BatchCoverReplaced, "batch_cover_replaced"},
        {TrackStatus::BatchRenamed, "batch_renamed"},
        {TrackStatus::TagsRemoved, "tags_removed"},
        {TrackStatus::Relinked, "relinked"},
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

template <>
struct StateTexts<BpmType> {
    static constexpr std::array<std::pair<BpmType, std::string_view>, 5> rows = {{
        {BpmType::None, ""},
        {BpmType::Straight, "Straight"},
        {BpmType::Dynamic, "Dynamic"},
        {BpmType::Transition, "Transition"},
        {BpmType::Manual, "Manual"},
    }};
};

template <>
struct StateTexts<Meter> {
    static constexpr std::array<std::pair<Meter, std::string_view>, 4> rows = {{
        {Meter::None, ""},
        {Meter::FourFour, "4/4"},
        {Meter::ThreeFour, "3/4"},
        {Meter::Uncertain, "Chưa chắc chắn"},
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

// The machine name of a state whose table has keys.
template <class State>
    requires requires { StateTexts<State>::keys; }
constexpr std::string_view state_key(State state) {
    for (const auto& [value, key] : StateTexts<State>::keys) {
        if (value == state) return key;
    }
    return {};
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

// Every state has exactly one key, and no two states share one.
template <class State>
constexpr bool keys_complete() {
    const auto states = all_states<State>();
    if (states.size() != StateTexts<State>::keys.size()) return false;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (state_key(states[i]).empty()) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (state_key(states[i]) == state_key(states[j])) return false;
        }
    }
    return true;
}
static_assert(keys_complete<TrackStatus>());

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
