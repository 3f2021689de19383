// BatchTagDialog: tick boxes per field, analysis values and a cover for many tracks.
#include "gui/dialogs/analysis_inputs.h"
#include "gui/dialogs/batch_editor.h"
#include "gui/dialogs/cover_image.h"

#include "core/models/editable_metadata.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

namespace sorvana::gui {

namespace {

// Used twice: as the fixed size of the preview label and as the size given to load_cover_file, so
// the two must stay in step.
constexpr QSize PREVIEW_SIZE(150, 150);
// Holds for every single-line tag row: a ticked but empty field is still reported by changes(),
// with an empty value. The text is UTF-8, so it has to be read with QString::fromUtf8.
constexpr const char* CLEAR_HINT = "Để trống nếu muốn xóa trường này";

// Tick box labels of the tag fields, in EDITABLE_METADATA_FIELDS order.
constexpr std::pair<const char*, const char*> TAG_ROWS[] = {
    {"title", "Title"}, {"artist", "Artist"}, {"album", "Album"},
    {"genre", "Genre"}, {"year", "Year"},     {"comment", "Comment"},
};

// Tries the two text editor types in turn. Any other widget, such as a spin box, gives an empty
// string rather than an error, so the numeric editors are read in analysis_changes() instead.
QString text_of(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
    if (auto* text = qobject_cast<QTextEdit*>(editor)) return text->toPlainText();
    return {};
}

// The grid has no parent yet; the caller hands it over with addLayout, which makes it part of the
// dialog's layout tree.
QGridLayout* make_grid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    return grid;
}

}  // namespace

// Title, size, notice and rows all depend on cover_only_, which is set in the initialiser list and
// therefore ready for the first line of the body.
BatchTagDialog::BatchTagDialog(int count, const Options& options, QWidget* parent)
    : QDialog(parent), count_(count), cover_only_(options.cover_only) {
    setWindowTitle(cover_only_ ? QStringLiteral("Thay Cover hàng loạt") : QStringLiteral("Sửa TAG hàng loạt"));
    setMinimumSize(680, cover_only_ ? 360 : 520);
    resize(760, cover_only_ ? 400 : 580);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(12);

    outer->addWidget(make_label(QStringLiteral("Đã chọn: %1 tracks").arg(count), "title", this));
    outer->addWidget(make_label(cover_only_ ? QStringLiteral("Ảnh mới sẽ được ghi vào toàn bộ track; không encode lại audio.")
                                            : QStringLiteral("Chỉ các trường được tick mới được ghi. Các trường còn lại và "
                                                             "audio stream giữ nguyên."),
                                "muted", this, true));
    // In cover-only mode rows_ stays empty: changes() then finds no row and returns an empty list,
    // and analysis_changes() has to return early because tick() would give it null.
    if (!cover_only_) {
        build_tag_grid(outer);
        build_analysis_grid(outer, options);
    }
    build_cover_row(outer);
    outer->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    auto* apply = buttons->addButton(QStringLiteral("Apply to %1 tracks").arg(count), QDialogButtonBox::AcceptRole);
    apply->setObjectName(QStringLiteral("primary"));
    apply->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    fit_to_contents(*this);
}

// Adds one row per TAG_ROWS entry and registers its tick box and editor in rows_ under the field
// name. changes() looks rows up by the names in EDITABLE_METADATA_FIELDS, so a name spelled
// differently here would be skipped without any error.
void BatchTagDialog::build_tag_grid(QVBoxLayout* outer) {
    auto* grid = make_grid();
    int row = 0;
    for (const auto& [field, label] : TAG_ROWS) {
        auto* tick = new QCheckBox(QString::fromUtf8(label), this);
        QWidget* editor = nullptr;
        // The string_view makes this a comparison of characters; two plain const char pointers
        // would be compared by address.
        if (std::string_view(field) == "comment") {
            auto* text = new QTextEdit(this);
            // Tags hold plain text, so formatting is dropped when text is pasted in.
            text->setAcceptRichText(false);
            text->setMaximumHeight(80);
            text->setPlaceholderText(QStringLiteral("Để trống nếu muốn xóa Comment"));
            editor = text;
            // This editor is several lines tall; top alignment keeps the tick box beside its first
            // line instead of its middle.
            grid->addWidget(tick, row, 0, Qt::AlignTop);
        } else {
            auto* line = new QLineEdit(this);
            line->setPlaceholderText(QString::fromUtf8(CLEAR_HINT));
            editor = line;
            grid->addWidget(tick, row, 0);
        }
        grid->addWidget(editor, row, 1);
        rows_.emplace(field, std::pair{tick, editor});
        ++row;
    }
    outer->addLayout(grid);
}

// Registers its rows in the same rows_ map as the tags, but under names whose editors are not text
// fields. analysis_changes() casts each editor to a fixed type by name, so replacing an input here
// means changing the cast there.
void BatchTagDialog::build_analysis_grid(QVBoxLayout* outer, const Options& options) {
    outer->addWidget(make_label(QStringLiteral("KEY · BPM · ENERGY"), "sectionTitle", this));
    auto* grid = make_grid();
    // Each input starts from the given options, and an empty Camelot value starts at "8A" while
    // "5B" is passed on as it is. A starting value alone changes nothing, since it is reported
    // only when its box is ticked.
    const std::pair<const char*, std::pair<const char*, QWidget*>> rows[] = {
        {"bpm", {"BPM", make_bpm_input(options.bpm, this)}},
        {"key", {"Camelot / Key", make_camelot_input(options.camelot.empty() ? "8A" : options.camelot, this)}},
        {"energy", {"Energy", make_energy_input(options.energy, this)}},
    };
    int row = 0;
    for (const auto& [key, entry] : rows) {
        auto* tick = new QCheckBox(QString::fromUtf8(entry.first), this);
        grid->addWidget(tick, row, 0);
        grid->addWidget(entry.second, row, 1);
        rows_.emplace(key, std::pair{tick, entry.second});
        ++row;
    }
    outer->addLayout(grid);
    outer->addWidget(make_label(QStringLiteral("Chỉ trường được tick mới đổi. Energy sẽ ghi vào: ") +
                                    options.energy_target_label +
                                    QStringLiteral(". Đổi vị trí tại mục NƠI GHI ENERGY ở thanh bên."),
                                "muted", this, true));
}

// The preview label is also the status line of the cover: take_cover_file() and remove_cover()
// replace its content with a picture or a short message. Its fixed size keeps the row from jumping
// when that happens.
void BatchTagDialog::build_cover_row(QVBoxLayout* outer) {
    auto* row = new QHBoxLayout;
    cover_preview_ = make_label(two_lines("CHƯA CHỌN COVER", "JPG · PNG"), "coverPreview", this);
    cover_preview_->setFixedSize(PREVIEW_SIZE);
    cover_preview_->setAlignment(Qt::AlignCenter);
    row->addWidget(cover_preview_);
    auto* column = new QVBoxLayout;
    column->addWidget(make_label(QStringLiteral("COVER / ARTWORK"), "sectionTitle", this));
    auto* choose = new QPushButton(QStringLiteral("＋ Chọn ảnh"), this);
    auto* remove = new QPushButton(QStringLiteral("Xóa cover"), this);
    connect(choose, &QPushButton::clicked, this, &BatchTagDialog::choose_cover);
    connect(remove, &QPushButton::clicked, this, &BatchTagDialog::remove_cover);
    column->addWidget(choose);
    column->addWidget(remove);
    column->addStretch(1);
    row->addLayout(column, 1);
    outer->addLayout(row);
}

// Null for an unknown name, and for every name in cover-only mode, so a caller must either check
// the result or know that the row was built.
QCheckBox* BatchTagDialog::tick(std::string_view name) const {
    const auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second.first;
}

// Null under the same conditions as tick(). The concrete type depends on the name, for example
// QLineEdit for "title" and QDoubleSpinBox for "bpm".
QWidget* BatchTagDialog::editor(std::string_view name) const {
    const auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second.second;
}

// Walks the core's field list, so the result has that order whatever the order of the rows.
// Unticked fields are left out, while ticked blank ones stay in: title ticked with "  Intro " and
// genre ticked with nothing give {"title", "Intro"} and {"genre", ""}.
std::vector<std::pair<std::string, std::string>> BatchTagDialog::changes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto field : core::EDITABLE_METADATA_FIELDS) {
        const auto it = rows_.find(field);
        if (it == rows_.end() || !it->second.first->isChecked()) continue;
        out.emplace_back(std::string(field), text_of(it->second.second).trimmed().toStdString());
    }
    return out;
}

// Only ticked values are set; the others keep the state of a default-constructed
// BatchAnalysisChanges. The early return is required, because in cover-only mode the tick() calls
// below would yield null pointers.
BatchAnalysisChanges BatchTagDialog::analysis_changes() const {
    BatchAnalysisChanges out;
    if (cover_only_) return out;
    // The static casts are unchecked and rely on the pairing of names and inputs made in
    // build_analysis_grid().
    if (tick("bpm")->isChecked()) out.bpm = static_cast<QDoubleSpinBox*>(editor("bpm"))->value();
    if (tick("key")->isChecked()) out.key = static_cast<QComboBox*>(editor("key"))->currentText().toStdString();
    if (tick("energy")->isChecked()) out.energy = static_cast<QSpinBox*>(editor("energy"))->value();
    return out;
}

// Two members encode three outcomes: no change yet, changed without data means removal, and
// changed with data means replacement. The flag is tested first, since missing data alone would
// not tell "untouched" from "remove".
core::CoverChange BatchTagDialog::cover_change() const {
    if (!cover_changed_) return core::CoverChange::unchanged();
    if (!cover_data_) return core::CoverChange::removed();
    return core::CoverChange::replaced(*cover_data_, cover_mime_);
}

// A cancelled file dialog returns an empty name and leaves everything as it was. The result of
// take_cover_file() is not needed here because load failures already appear in the preview label.
void BatchTagDialog::choose_cover() {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Chọn ảnh bìa"),
                                                      QDir::home().filePath(QStringLiteral("Pictures")),
                                                      QStringLiteral("Ảnh (*.jpg *.jpeg *.png)"));
    if (!file.isEmpty()) take_cover_file(file);
}

// Returns true only when the image was loaded and stored. The cover members are assigned after the
// switch, so none of the failure paths modifies them.
bool BatchTagDialog::take_cover_file(const QString& file) {
    const QString suffix = QFileInfo(file).suffix().toLower();
    // The suffix was lowered first, so "Front.JPG" passes. Another suffix returns before the file
    // is loaded or the preview is touched.
    if (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg") && suffix != QLatin1String("png"))
        return false;
    CoverFile cover = load_cover_file(file, PREVIEW_SIZE);
    switch (cover.state) {
        case CoverFileState::TooLarge:
            cover_preview_->clear();
            cover_preview_->setText(two_lines("ẢNH QUÁ LỚN", "Tối đa 15 MB"));
            return false;
        case CoverFileState::NotAnImage:
            cover_preview_->clear();
            cover_preview_->setText(QStringLiteral("ẢNH KHÔNG HỢP LỆ"));
            return false;
        case CoverFileState::Unreadable:
            cover_preview_->clear();
            cover_preview_->setText(QStringLiteral("KHÔNG MỞ ĐƯỢC ẢNH"));
            // The small label has room for a short message only, so the detailed reason goes into
            // the tooltip, which the next successful load empties.
            cover_preview_->setToolTip(cover.error);
            return false;
        case CoverFileState::Loaded:
            break;
    }
    // The stored type follows the content, so that a PNG named .jpg is not labelled JPEG.
    cover_mime_ = cover_mime_from_content(cover.bytes);
    // The move has to follow the type detection above, because it may leave cover.bytes empty.
    cover_data_ = std::move(cover.bytes);
    cover_changed_ = true;
    cover_preview_->clear();
    cover_preview_->setToolTip(QString());
    cover_preview_->setPixmap(cover.preview);
    return true;
}

// Leaves the flag set and the data empty, the combination cover_change() reports as a removal.
// Choosing an image afterwards fills the data again and turns it into a replacement.
void BatchTagDialog::remove_cover() {
    cover_data_.reset();
    cover_mime_.clear();
    cover_changed_ = true;
    cover_preview_->clear();
    cover_preview_->setText(QStringLiteral("SẼ XÓA COVER"));
}

}  // namespace sorvana::gui
