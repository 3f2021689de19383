// Main window options: the settings store's one-time defaults, boolean parsing, and the
// handlers that keep the rename, energy and auto-fix options in the store.
#include "gui/main_window/main_window.h"

#include "gui/widgets/checkmark_box.h"

#include <QComboBox>
#include <QMetaType>

namespace sorvana::gui {

bool setting_enabled(const QVariant& value, bool default_value) {
    if (!value.isValid() || value.isNull()) return default_value;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("on") || text == QLatin1String("yes") ||
           text == QLatin1String("true");
}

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

core::EnergyTarget MainWindow::energy_target() const {
    const std::string data = side.energy_target_combo->currentData().toString().toStdString();
    return core::state_from_text<core::EnergyTarget>(data).value_or(core::EnergyTarget::Energy);
}

void MainWindow::save_energy_target() {
    settings->setValue("energy_tag_target", QString::fromUtf8(core::state_text(energy_target())));
}

QString MainWindow::rename_key_format() const {
    const QString data = side.key_format_combo->currentData().toString();
    return data.isEmpty() ? QStringLiteral("camelot") : data;
}

void MainWindow::save_key_format() { settings->setValue("rename_key_format", rename_key_format()); }

void MainWindow::on_auto_fix_toggled(bool enabled) {
    update_auto_fix_label(enabled);
    save_auto_fix_setting(enabled);
}

void MainWindow::update_auto_fix_label(bool enabled) {
    auto_fix_check->setText(QString::fromUtf8(enabled ? "Tự động sửa" : "Tự động: tắt"));
}

void MainWindow::save_auto_fix_setting(bool enabled) { settings->setValue("auto_fix_after_analysis", enabled); }

void MainWindow::update_write_tags_label(bool) { side.write_tags_check->setText(QString::fromUtf8("Ghi Key · BPM · Energy")); }

}  // namespace sorvana::gui
