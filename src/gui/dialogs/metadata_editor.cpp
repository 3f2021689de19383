/*
 * Edits one track's tags in a dialog that works on copies. The constructor reads the file's tags
 * into original_, fills the cover members and text editors from them, and finishes with
 * show_cover. Choosing or removing a cover changes cover_data_, cover_mime_ and cover_picture_
 * together, sets cover_changed_ and redraws the preview. values() gathers the text and the cover,
 * while the analysis inputs are reached through their own accessors.
 */
#include "gui/dialogs/metadata_editor.h"

#include "core/metadata/editable.h"
#include "core/models/track_result.h"
#include "gui/dialogs/analysis_inputs.h"
#include "gui/dialogs/cover_image.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace sorvana::gui {

namespace {

// Serves both as the box a cover is decoded into and as the fixed size of the preview label, so a
// decoded cover fits the label. A 1000x500 image becomes 220x110 and is centred there.
constexpr QSize PREVIEW_SIZE(220, 220);

// The field member is the name passed to core::editable_field, whose result is dereferenced
// unchecked, so it must be a name that function knows. It is also the key in line_editors_. The
// other two are UTF-8 text, converted when the form is built.
struct FieldRow {
    const char* label;
    const char* field;
    const char* placeholder;
};

// The one-line rows of the info tab, in order; the comment follows them.
constexpr FieldRow LINE_ROWS[] = {
    {"Tên bài", "title", ""},
    {"Nghệ sĩ", "artist", ""},
    {"Remix / Version", "remixer", "Ví dụ: Veltrin Remix"},
    {"Album", "album", ""},
    {"Album Artist", "album_artist", ""},
    {"Thể loại", "genre", ""},
    {"Label", "label", ""},
    {"Năm", "year", "2026"},
    {"Track", "track_number", "3 hoặc 3/12"},
};

QString trimmed(const QString& text) { return text.trimmed(); }

}  // namespace

// path_ is declared before original_, so the tags are read through the member that already holds
// the path. An exception from that read leaves the constructor before any child widget is made.
TrackMetadataDialog::TrackMetadataDialog(std::filesystem::path path, const Analysis& analysis, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), original_(core::read_editable_metadata(path_)) {
    cover_data_ = original_.cover_data;
    cover_mime_ = original_.cover_mime;
    // An embedded cover that cannot be decoded leaves the picture null but keeps its bytes, so
    // values() still hands the cover back unchanged.
    if (cover_data_) cover_picture_ = decode_cover_preview(*cover_data_, PREVIEW_SIZE);

    setWindowTitle(QStringLiteral("Chỉnh sửa bài nhạc"));
    setMinimumSize(760, 590);
    resize(820, 640);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(12);

    outer->addWidget(make_label(QString::fromStdString(core::file_name_text(path_)), "title", this, true));
    auto* tabs = new QTabWidget(this);
    tabs->addTab(build_info_tab(), QStringLiteral("THÔNG TIN && ẢNH BÌA"));  // "&&": a plain ampersand
    tabs->addTab(build_analysis_tab(analysis), QStringLiteral("BPM · KEY · ENERGY"));
    outer->addWidget(tabs, 1);
    outer->addWidget(make_label(
        QStringLiteral("Lưu tag không mã hóa lại âm thanh, nên chất lượng nhạc không thay đổi."), "muted", this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("LƯU THAY ĐỔI"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    fit_to_contents(*this);

    // Needs the preview label, which build_info_tab creates.
    show_cover();
}

QWidget* TrackMetadataDialog::build_info_tab() {
    auto* tab = new QWidget(this);
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(14, 16, 14, 14);
    row->setSpacing(18);

    auto* cover_column = new QVBoxLayout;
    cover_column->setSpacing(8);
    cover_column->addWidget(make_label(QStringLiteral("ẢNH BÌA"), "sectionTitle", tab));
    cover_preview_ = make_label(QString(), "coverPreview", tab, true);
    cover_preview_->setFixedSize(PREVIEW_SIZE);
    cover_preview_->setAlignment(Qt::AlignCenter);
    cover_column->addWidget(cover_preview_);
    auto* choose = new QPushButton(QStringLiteral("＋ Chọn ảnh"), tab);
    auto* remove = new QPushButton(QStringLiteral("Xóa ảnh"), tab);
    remove->setObjectName(QStringLiteral("danger"));
    connect(choose, &QPushButton::clicked, this, &TrackMetadataDialog::choose_cover);
    connect(remove, &QPushButton::clicked, this, &TrackMetadataDialog::remove_cover);
    cover_column->addWidget(choose);
    cover_column->addWidget(remove);
    cover_column->addStretch(1);
    row->addLayout(cover_column);

    auto* form = new QFormLayout;
    form->setSpacing(9);
    for (const auto& r : LINE_ROWS) {
        auto* edit = new QLineEdit(QString::fromStdString(*core::editable_field(original_, r.field)), tab);
        edit->setPlaceholderText(QString::fromUtf8(r.placeholder));
        line_editors_.emplace(r.field, edit);
        form->addRow(QString::fromUtf8(r.label), edit);
    }
    comment_editor_ = new QTextEdit(tab);
    // Pasted text loses its formatting, in keeping with the plain text that values() reads back.
    comment_editor_->setAcceptRichText(false);
    comment_editor_->setPlainText(QString::fromStdString(original_.comment));
    comment_editor_->setMaximumHeight(76);
    form->addRow(QStringLiteral("Comment"), comment_editor_);
    row->addLayout(form, 1);
    return tab;
}

QWidget* TrackMetadataDialog::build_analysis_tab(const Analysis& analysis) {
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(20, 18, 20, 18);
    auto* form = new QFormLayout;
    form->setSpacing(12);
    bpm_input_ = make_bpm_input(analysis.bpm, tab);
    camelot_input_ = make_camelot_input(analysis.camelot, tab);
    energy_input_ = make_energy_input(analysis.energy, tab);
    form->addRow(QStringLiteral("BPM"), bpm_input_);
    form->addRow(QStringLiteral("Camelot / Key"), camelot_input_);
    form->addRow(QStringLiteral("Energy"), energy_input_);
    column->addLayout(form);
    // Starts unchecked on every opening; the dialog does nothing with the state beyond exposing
    // it.
    write_analysis_check_ = new QCheckBox(QStringLiteral("Ghi BPM / Key / Energy vào file"), tab);
    column->addWidget(write_analysis_check_);
    column->addWidget(make_label(QStringLiteral("Energy hiện đang ghi vào: %1. Nếu chọn Artist/Label/Comment, giá trị ở "
                                                "trường đó có thể được thay bằng Energy khi bạn tích ghi phân tích.")
                                     .arg(analysis.energy_target_label),
                                 "muted", tab, true));
    column->addStretch(1);
    return tab;
}

QLineEdit* TrackMetadataDialog::field_editor(std::string_view field) const {
    const auto it = line_editors_.find(field);
    return it == line_editors_.end() ? nullptr : it->second;
}

core::EditableMetadata TrackMetadataDialog::values() const {
    core::EditableMetadata out;
    // The result starts as a fresh record, so a field gets its text only by being copied here. The
    // map's keys come from LINE_ROWS, so a row added there is picked up too. Only the ends are
    // trimmed: "  A  B " becomes "A  B".
    for (const auto& [field, edit] : line_editors_) *core::editable_field(out, field) = trimmed(edit->text()).toStdString();
    out.comment = trimmed(comment_editor_->toPlainText()).toStdString();
    out.cover_data = cover_data_;
    out.cover_mime = cover_mime_;
    return out;
}

void TrackMetadataDialog::choose_cover() {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Chọn ảnh bìa"),
                                                      QString::fromStdString(core::path_text(path_.parent_path())),
                                                      QStringLiteral("Ảnh (*.jpg *.jpeg *.png)"));
    // Cancelling gives an empty name and leaves the cover as it was. The dialog's filter looks at
    // file names only; whether the content is an image is settled by the decoding in
    // take_cover_file.
    if (!file.isEmpty()) take_cover_file(file);
}

// Works on a local CoverFile and touches the members only after the switch, so each refusal leaves
// the cover, its preview and the changed flag as they were.
bool TrackMetadataDialog::take_cover_file(const QString& file) {
    CoverFile cover = load_cover_file(file, PREVIEW_SIZE);
    switch (cover.state) {
        case CoverFileState::TooLarge:
            QMessageBox::warning(this, QStringLiteral("Ảnh quá lớn"), QStringLiteral("Ảnh bìa tối đa 15 MB."));
            return false;
        case CoverFileState::NotAnImage:
            QMessageBox::warning(this, QStringLiteral("Ảnh không hợp lệ"),
                                 QStringLiteral("Hãy chọn file JPG hoặc PNG đọc được."));
            return false;
        case CoverFileState::Unreadable:
            QMessageBox::warning(this, QStringLiteral("Không đọc được ảnh"), cover.error);
            return false;
        case CoverFileState::Loaded:
            break;
    }
    // The type is read from the bytes before they are moved into cover_data_; after the move
    // cover.bytes can no longer be relied on.
    cover_mime_ = cover_mime_from_content(cover.bytes);
    cover_data_ = std::move(cover.bytes);
    cover_picture_ = cover.preview;
    // Set for any accepted file, even one with the same bytes as the current cover, since no
    // comparison is made.
    cover_changed_ = true;
    show_cover();
    return true;
}

void TrackMetadataDialog::remove_cover() {
    cover_data_.reset();
    cover_mime_.clear();
    cover_picture_ = QPixmap();
    cover_changed_ = true;
    show_cover();
}

void TrackMetadataDialog::show_cover() {
    cover_preview_->clear();
    // A cover of zero bytes counts as no cover. This check has to come before the null test below,
    // because a missing cover also has a null picture and would be reported as unreadable.
    if (!cover_data_ || cover_data_->empty()) {
        cover_preview_->setText(two_lines("CHƯA CÓ ẢNH BÌA", "JPG · PNG"));
        return;
    }
    if (cover_picture_.isNull()) {
        cover_preview_->setText(QStringLiteral("KHÔNG ĐỌC ĐƯỢC ẢNH"));
        return;
    }
    cover_preview_->setPixmap(cover_picture_);
}

}  // namespace sorvana::gui
