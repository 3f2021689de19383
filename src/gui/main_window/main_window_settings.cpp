// Main window options: the settings store's one-time defaults, boolean parsing, and the
// handlers that keep the rename, energy, tag style and auto-fix options in the store.
#include "gui/main_window/main_window.h"

#include "gui/widgets/checkmark_box.h"

#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <QMetaType>
#include <QToolButton>

namespace sorvana::gui {

// Reads a stored flag whose type depends on the settings backend, since INI files hand booleans
// back as text. Case and outer spaces don't matter, so " Yes " is true. The default applies only
// to a missing or null value; text such as "off", "2" or "maybe" gives false even when the default
// is true.
bool setting_enabled(const QVariant& value, bool default_value) {
    if (!value.isValid() || value.isNull()) return default_value;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("on") || text == QLatin1String("yes") ||
           text == QLatin1String("true");
}

// Each default has its own marker, so one can be applied without the other. build_sidebar() reads
// the energy target while filling its combo, so this has to run earlier for the new value to be
// picked there.
void MainWindow::apply_one_time_defaults() {
    // This build changed both defaults; earlier choices give way once, later ones stay.
    if (!setting_enabled(settings->value("energy_target_initialized_205"), false)) {
        settings->setValue("energy_tag_target", "artist");
        settings->setValue("energy_target_initialized_205", true);
    }
    if (!setting_enabled(settings->value("auto_fix_initialized_205"), false)) {
        settings->setValue("auto_fix_after_analysis", true);
        settings->setValue("auto_fix_initialized_205", true);
    }
}

// Parses the data behind the chosen item, not its visible label, so labels can be reworded freely.
// Data that names no target, or an empty combo, gives the Energy target.
core::EnergyTarget MainWindow::energy_target() const {
    const std::string text = side.energy_target_combo->currentData().toString().toStdString();
    return core::state_from_text<core::EnergyTarget>(text).value_or(core::EnergyTarget::Energy);
}

// Goes through the enum, so the store receives the enum's own spelling, and unreadable combo data
// is saved as the Energy target.
void MainWindow::save_energy_target() {
    settings->setValue("energy_tag_target", QString::fromUtf8(core::state_text(energy_target())));
}

// Built from the settings on every call, so a choice made in the tag style menu takes effect with
// the next call and needs no refresh.
core::TagStyle MainWindow::tag_style() const {
    core::TagStyle style;
    const std::string notation = settings->value("tag_key_notation", "camelot").toString().toStdString();
    style.key_notation = core::state_from_text<core::TagKeyNotation>(notation).value_or(core::TagKeyNotation::Camelot);
    style.bpm_decimals = setting_enabled(settings->value("tag_bpm_decimals"), false);
    style.energy_in_main_comment = setting_enabled(settings->value("tag_energy_main_comment"), false);
    return style;
}

// Builds the gear button and its menu, where each choice is written to the settings as soon as it
// is made. The button has no parent yet; the layout it is added to provides one.
QToolButton* MainWindow::build_tag_style_button() {
    auto* button = new QToolButton;
    button->setObjectName("helpButton");
    button->setText(QString::fromUtf8("⚙"));
    button->setFixedSize(20, 20);
    button->setAccessibleName(QString::fromUtf8("Cách ghi tag cho app DJ"));
    button->setToolTip(QString::fromUtf8("Cách ghi tag cho app DJ: ký hiệu Key, BPM 2 số thập phân, Energy trong Comment chính."));
    button->setPopupMode(QToolButton::InstantPopup);
    // setMenu() doesn't take ownership, so the button is made the menu's parent and the two are
    // deleted together.
    auto* menu = new QMenu(button);
    const core::TagStyle style = tag_style();
    menu->addSection(QString::fromUtf8("Key ghi vào tag"));
    // An action group is exclusive by default, which keeps exactly one notation ticked after a
    // click.
    auto* notations = new QActionGroup(menu);
    const std::pair<core::TagKeyNotation, const char*> labels[] = {
        {core::TagKeyNotation::Camelot, "Camelot (8A)"},
        {core::TagKeyNotation::OpenKey, "Open Key (1m)"},
        {core::TagKeyNotation::Musical, "Musical (Am, F#)"}};
    for (const auto& [notation, label] : labels) {
        QAction* action = menu->addAction(QString::fromUtf8(label));
        action->setCheckable(true);
        action->setChecked(style.key_notation == notation);
        action->setData(QString::fromUtf8(core::state_text(notation).data()));
        notations->addAction(action);
        // `triggered` and not `toggled`: picking one notation unticks another, and `toggled` would
        // fire for that one too and could store the notation just left.
        connect(action, &QAction::triggered, this,
                [this, action] { settings->setValue("tag_key_notation", action->data().toString()); });
    }
    menu->addSeparator();
    // The tick is set before the signal is connected, so building the menu writes nothing to the
    // store. The key is captured as a bare pointer and has to outlive the action, which the string
    // literals passed below do.
    const auto flag = [&](const char* label, const char* key, bool on) {
        QAction* action = menu->addAction(QString::fromUtf8(label));
        action->setCheckable(true);
        action->setChecked(on);
        connect(action, &QAction::toggled, this, [this, key](bool checked) { settings->setValue(key, checked); });
    };
    flag("BPM có 2 số thập phân (127.50)", "tag_bpm_decimals", style.bpm_decimals);
    flag("Energy đứng trước Comment chính (app DJ hiển thị)", "tag_energy_main_comment", style.energy_in_main_comment);
    flag("Ghi cả lưới beat dạng Serato BeatGrid khi tự sửa", "tag_serato_grid",
         setting_enabled(settings->value("tag_serato_grid"), false));
    button->setMenu(menu);
    return button;
}

// The empty check covers a combo with no current item, so callers get a format name in any case.
QString MainWindow::rename_key_format() const {
    const QString text = side.key_format_combo->currentData().toString();
    return text.isEmpty() ? QStringLiteral("camelot") : text;
}

void MainWindow::save_key_format() { settings->setValue("rename_key_format", rename_key_format()); }

void MainWindow::on_auto_fix_toggled(bool enabled) {
    update_auto_fix_label(enabled);
    save_auto_fix_setting(enabled);
}

// Changes the caption only. Kept apart from saving, so the text can be brought in line with a
// state without writing the setting.
void MainWindow::update_auto_fix_label(bool enabled) {
    auto_fix_check->setText(QString::fromUtf8(enabled ? "Tự động sửa" : "Tự động: tắt"));
}

void MainWindow::save_auto_fix_setting(bool enabled) { settings->setValue("auto_fix_after_analysis", enabled); }

void MainWindow::update_write_tags_label(bool) { side.write_tags_check->setText(QString::fromUtf8("Ghi Key · BPM · Energy")); }

}  // namespace sorvana::gui
