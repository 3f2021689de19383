// BatchRenameDialog: a rename rule for many tracks, and the Before → After confirmation text.
#include "gui/dialogs/analysis_inputs.h"
#include "gui/dialogs/batch_editor.h"

#include "core/base/app_info.h"
#include "core/models/track_result.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

namespace sorvana::gui {

BatchRenameDialog::BatchRenameDialog(int count, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Đổi tên hàng loạt"));
    setMinimumWidth(620);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(12);
    outer->addWidget(make_label(QStringLiteral("Đã chọn: %1 tracks").arg(count), "title", this));
    outer->addWidget(make_label(QStringLiteral("Tên file sẽ giữ nguyên phần mở rộng; tên trùng được thêm (2), (3)… và "
                                               "không ghi đè file khác."),
                                "muted", this, true));

    form_ = new QFormLayout;
    mode_input_ = new QComboBox(this);
    for (const auto& m : MODES) mode_input_->addItem(QString::fromUtf8(m.label));
    key_format_input_ = new QComboBox(this);
    key_format_input_->addItem(QStringLiteral("Key Camelot (8A)"), QStringLiteral("camelot"));
    key_format_input_->addItem(QStringLiteral("Musical Key (A Minor)"), QStringLiteral("musical"));
    key_format_input_->setToolTip(QStringLiteral("Token {key} sẽ dùng mã Camelot hoặc tên Musical Key."));
    const auto line = [this](const QString& placeholder) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(placeholder);
        return edit;
    };
    const QString app = QString::fromUtf8(core::APP_NAME);
    prefix_input_ = line(QStringLiteral("TALVERO -  hoặc {filename}"));
    suffix_input_ = line(QStringLiteral(" - %1 hoặc {filename} - %1").arg(app));
    find_input_ = line(QStringLiteral("Chuỗi cần tìm"));
    replace_input_ = line(QStringLiteral("Chuỗi thay thế"));
    number_width_input_ = new QSpinBox(this);
    number_width_input_->setRange(1, 6);
    number_width_input_->setValue(3);
    template_input_ = line(QStringLiteral("{title} - {artist} | {number} - {title} | {artist} - {title} [{bpm} BPM]"));
    template_input_->setText(QStringLiteral("{artist} - {title}"));

    form_->addRow(QStringLiteral("Quy tắc"), mode_input_);
    form_->addRow(QStringLiteral("Định dạng Key"), key_format_input_);
    form_->addRow(QStringLiteral("Prefix"), prefix_input_);
    form_->addRow(QStringLiteral("Suffix"), suffix_input_);
    form_->addRow(QStringLiteral("Find"), find_input_);
    form_->addRow(QStringLiteral("Replace"), replace_input_);
    form_->addRow(QStringLiteral("Độ rộng số"), number_width_input_);
    form_->addRow(QStringLiteral("Template"), template_input_);
    outer->addLayout(form_);
    outer->addWidget(make_label(
        QStringLiteral("Token: {filename} {title} {artist} {album} {genre} {year} {bpm} {key} {energy} {number}"), "muted",
        this, true));
    outer->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    auto* preview = buttons->addButton(QStringLiteral("Xem preview Before → After"), QDialogButtonBox::AcceptRole);
    preview->setObjectName(QStringLiteral("primary"));
    preview->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);

    connect(mode_input_, &QComboBox::currentIndexChanged, this, &BatchRenameDialog::update_mode);
    update_mode();
}

void BatchRenameDialog::update_mode() {
    const std::string_view mode = MODES[static_cast<size_t>(std::max(0, mode_input_->currentIndex()))].mode;
    const std::pair<QWidget*, bool> inputs[] = {
        {prefix_input_, mode == "prefix"},
        {suffix_input_, mode == "suffix"},
        {find_input_, mode == "replace"},
        {replace_input_, mode == "replace"},
        {number_width_input_, mode == "number"},
        {template_input_, mode == "template"},
    };
    for (const auto& [input, visible] : inputs) form_->setRowVisible(input, visible);
}

core::BatchRenameSpec BatchRenameDialog::spec() const {
    core::BatchRenameSpec out;
    const int index = mode_input_->currentIndex();
    out.mode = MODES[static_cast<size_t>(index >= 0 ? index : 0)].mode;
    out.prefix = prefix_input_->text().toStdString();
    out.suffix = suffix_input_->text().toStdString();
    out.find = find_input_->text().toStdString();
    out.replace = replace_input_->text().toStdString();
    out.template_text = template_input_->text().toStdString();
    out.number_width = number_width_input_->value();
    const QString format = key_format_input_->currentData().toString();
    out.key_format = core::key_format_from_text(format.toStdString());
    return out;
}

QString batch_rename_preview_text(const core::BatchRenamePlan& plan) {
    const auto count = static_cast<qsizetype>(plan.size());
    QStringList lines;
    for (qsizetype i = 0; i < count && i < BATCH_RENAME_PREVIEW_LINES; ++i) {
        const auto& [track, destination] = plan[static_cast<size_t>(i)];
        lines << QString::fromStdString(core::file_name_text(track.path)) + QStringLiteral("  →  ") +
                     QString::fromStdString(core::file_name_text(destination));
    }
    if (count > BATCH_RENAME_PREVIEW_LINES)
        lines << QStringLiteral("… và %1 file khác").arg(count - BATCH_RENAME_PREVIEW_LINES);
    return QStringLiteral("Before → After · %1 track\n\n").arg(count) + lines.join(QLatin1Char('\n'));
}

}  // namespace sorvana::gui
