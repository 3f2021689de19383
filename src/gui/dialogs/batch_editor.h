// The batch editing dialogs: BatchTagDialog collects ticked tag fields, analysis values and a
// cover for many tracks (or, in its cover-only form, just a cover); BatchRenameDialog collects
// a rename rule. Neither touches a file. GUI thread.
#pragma once

#include "core/metadata/batch_rename.h"
#include "core/metadata/editable.h"
#include "core/models/batch_rename_spec.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTextEdit;
class QVBoxLayout;

namespace sorvana::gui {

// The analysis values ticked in a batch edit; unticked ones are absent.
struct BatchAnalysisChanges {
    std::optional<double> bpm;
    std::optional<std::string> key;
    std::optional<int> energy;

    bool empty() const { return !bpm && !key && !energy; }
    bool operator==(const BatchAnalysisChanges&) const = default;
};

class BatchTagDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        bool cover_only = false;
        std::optional<double> bpm;
        std::string camelot = "8A";
        std::optional<int> energy;
        QString energy_target_label = QStringLiteral("Tag ENERGY riêng (khuyên dùng)");
    };

    BatchTagDialog(int count, const Options& options, QWidget* parent = nullptr);

    // Ticked tag fields only, trimmed, in the order title, artist, album, genre, year, comment.
    // A ticked blank field gives the empty text: the patch deletes that tag.
    std::vector<std::pair<std::string, std::string>> changes() const;
    BatchAnalysisChanges analysis_changes() const;

    const std::optional<std::string>& cover_data() const { return cover_data_; }
    const std::string& cover_mime() const { return cover_mime_; }
    bool cover_changed() const { return cover_changed_; }
    // The cover part of each track's patch.
    core::CoverChange cover_change() const;

    int count() const { return count_; }
    bool cover_only() const { return cover_only_; }
    // Tick box and editor of a tag field ("title" … "comment") or an analysis key ("bpm",
    // "key", "energy"); nullptr in the cover-only form or for other names.
    QCheckBox* tick(std::string_view name) const;
    QWidget* editor(std::string_view name) const;
    QLabel* cover_preview() const { return cover_preview_; }

    // What "＋ Chọn ảnh" does with the chosen file. Wrong extensions are ignored silently;
    // oversized and undecodable images show a message in the preview and keep the cover
    // chosen before. Returns whether the cover was taken.
    bool take_cover_file(const QString& file);

private slots:
    void choose_cover();
    void remove_cover();

private:
    void build_tag_grid(QVBoxLayout* outer);
    void build_analysis_grid(QVBoxLayout* outer, const Options& options);
    void build_cover_row(QVBoxLayout* outer);

    int count_;
    bool cover_only_;
    std::optional<std::string> cover_data_;
    std::string cover_mime_;
    bool cover_changed_ = false;

    std::map<std::string, std::pair<QCheckBox*, QWidget*>, std::less<>> rows_;
    QLabel* cover_preview_ = nullptr;
};

class BatchRenameDialog : public QDialog {
    Q_OBJECT
public:
    struct Mode {
        const char* mode;
        const char* label;
    };
    static constexpr std::array<Mode, 5> MODES = {{
        {"prefix", "Prefix"},
        {"suffix", "Suffix"},
        {"replace", "Find & Replace"},
        {"number", "Đánh số tự động"},
        {"template", "Template"},
    }};

    explicit BatchRenameDialog(int count, QWidget* parent = nullptr);

    // The rule as entered: texts exactly as typed, not trimmed.
    core::BatchRenameSpec spec() const;

    QComboBox* mode_input() const { return mode_input_; }
    QComboBox* key_format_input() const { return key_format_input_; }
    QLineEdit* prefix_input() const { return prefix_input_; }
    QLineEdit* suffix_input() const { return suffix_input_; }
    QLineEdit* find_input() const { return find_input_; }
    QLineEdit* replace_input() const { return replace_input_; }
    QSpinBox* number_width_input() const { return number_width_input_; }
    QLineEdit* template_input() const { return template_input_; }

private slots:
    // Shows only the inputs of the chosen rule (and their row labels).
    void update_mode();

private:
    QFormLayout* form_ = nullptr;
    QComboBox* mode_input_ = nullptr;
    QComboBox* key_format_input_ = nullptr;
    QLineEdit* prefix_input_ = nullptr;
    QLineEdit* suffix_input_ = nullptr;
    QLineEdit* find_input_ = nullptr;
    QLineEdit* replace_input_ = nullptr;
    QSpinBox* number_width_input_ = nullptr;
    QLineEdit* template_input_ = nullptr;
};

// How many planned renames the confirmation lists before "… và N file khác".
inline constexpr int BATCH_RENAME_PREVIEW_LINES = 30;

// "Before → After · {count} track" followed by one "{old}  →  {new}" line per planned rename
// (at most 30) and "… và {rest} file khác" for the rest.
QString batch_rename_preview_text(const core::BatchRenamePlan& plan);

}  // namespace sorvana::gui
