// The single-track editor: descriptive tags and cover art on one tab, BPM, Camelot key and
// energy on the other. It reads the file's tags itself and hands back what the user entered;
// it writes nothing. GUI thread.
#pragma once

#include "core/models/editable_metadata.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTextEdit;

namespace sorvana::gui {

class TrackMetadataDialog : public QDialog {
    Q_OBJECT
public:
    // The track's current analysis values, shown on the second tab.
    struct Analysis {
        std::optional<double> bpm;
        std::string camelot;
        std::optional<int> energy;
        QString energy_target_label;
    };

    // Raises the tag reader's error (a UserError or the system's) when the tags cannot be read.
    TrackMetadataDialog(std::filesystem::path path, const Analysis& analysis, QWidget* parent = nullptr);

    const std::filesystem::path& path() const { return path_; }
    const core::EditableMetadata& original() const { return original_; }
    const std::optional<std::string>& cover_data() const { return cover_data_; }
    const std::string& cover_mime() const { return cover_mime_; }
    bool cover_changed() const { return cover_changed_; }

    // The ten text fields, trimmed, with the cover the dialog holds.
    core::EditableMetadata values() const;

    QDoubleSpinBox* bpm_input() const { return bpm_input_; }
    QComboBox* camelot_input() const { return camelot_input_; }
    QSpinBox* energy_input() const { return energy_input_; }
    QCheckBox* write_analysis_check() const { return write_analysis_check_; }
    // The one-line editor of a text field other than the comment, or nullptr.
    QLineEdit* field_editor(std::string_view field) const;
    QTextEdit* comment_editor() const { return comment_editor_; }
    QLabel* cover_preview() const { return cover_preview_; }

    // What "＋ Chọn ảnh" does with the chosen file: refuses oversized and undecodable images
    // with a warning and keeps the previous cover. Returns whether the cover was taken.
    bool take_cover_file(const QString& file);

private slots:
    void choose_cover();
    void remove_cover();
    void show_cover();

private:
    QWidget* build_info_tab();
    QWidget* build_analysis_tab(const Analysis& analysis);

    std::filesystem::path path_;
    core::EditableMetadata original_;
    std::optional<std::string> cover_data_;
    std::string cover_mime_;
    bool cover_changed_ = false;
    QPixmap cover_picture_;  // decoded once per cover, at preview size

    std::map<std::string, QLineEdit*, std::less<>> line_editors_;
    QTextEdit* comment_editor_ = nullptr;
    QLabel* cover_preview_ = nullptr;
    QDoubleSpinBox* bpm_input_ = nullptr;
    QComboBox* camelot_input_ = nullptr;
    QSpinBox* energy_input_ = nullptr;
    QCheckBox* write_analysis_check_ = nullptr;
};

}  // namespace sorvana::gui
