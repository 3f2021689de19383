// Not part of the main window's API: the pure rules behind the table texts and the stored
// layout values, apart so tests can check them case by case.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace sorvana::core {
struct TrackResult;
}

namespace sorvana::gui::detail {

// How long a command waits for a file's quality probe before it goes on without it.
inline constexpr int QUALITY_WAIT_MS = 2500;

// The file dialogs' filter for choosing tracks (adding files, relocating a missing one): the
// suffixes that count as tracks, then every file.
QString audio_file_filter();

// A path as text for the screen (UTF-8 on every platform).
QString path_qtext(const std::filesystem::path& path);
// Whether something exists at the path; an error reading it counts as no.
bool file_exists(const std::filesystem::path& path);

// Helpers of the file commands.
// A UTF-8 literal as text.
inline QString u8(const char* text) { return QString::fromUtf8(text); }
// The file name of a path, as messages show it.
QString file_name_text(const std::filesystem::path& path);
// One line of a command's outcome report: "{file name}: {error}".
QString error_line(const std::filesystem::path& path, const std::string& error);
// Runs `step` on each record in order under a progress dialog labelled `label`, until the user
// stops it. `step` returns whether it changed its record; one that throws gives the record's
// error line, then `failed` (when set) runs on the record. Returns the number changed and the
// error lines.
std::pair<int, QStringList> run_file_batch(QWidget* parent, const QString& label,
                                           const std::vector<core::TrackResult*>& records,
                                           const std::function<bool(core::TrackResult&)>& step,
                                           const std::function<void(core::TrackResult&)>& failed = {});

// "—" when absent; whole numbers without decimals (128), otherwise two decimals (127.50).
QString format_bpm(std::optional<double> value);
// "—" when absent; whole seconds as minutes:seconds with unbounded minutes (62:05).
QString format_duration(std::optional<double> seconds);
// "—" for old placeholder times (below 1000000000); otherwise the local date dd/MM/yyyy.
QString format_added_date(double timestamp);
// "{percent}%" with halves to even, or "—".
QString format_confidence(std::optional<double> confidence);

// A stored byte array: raw bytes as they are, non-blank text Base64-decoded; empty = absent.
QByteArray settings_byte_array(const QVariant& value);
// A stored column order: list elements, or text split at ","; parts trimmed, empty parts dropped.
QStringList column_layout_values(const QVariant& value);

}  // namespace sorvana::gui::detail
