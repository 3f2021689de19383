#include "gui/dialogs/analysis_inputs.h"

#include "core/camelot/camelot.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QSpinBox>

namespace sorvana::gui {

QDoubleSpinBox* make_bpm_input(std::optional<double> bpm, QWidget* parent) {
    auto* input = new QDoubleSpinBox(parent);
    input->setRange(40.0, 260.0);
    input->setDecimals(2);  // an analysed 97.48 must show, and come back, as it is
    input->setSingleStep(0.1);
    input->setValue(bpm && *bpm != 0.0 ? *bpm : 120.0);
    return input;
}

QComboBox* make_camelot_input(const std::string& code, QWidget* parent) {
    auto* input = new QComboBox(parent);
    for (const auto& c : core::camelot_codes()) input->addItem(QString::fromStdString(c));
    const int index = input->findText(QString::fromStdString(code.empty() ? std::string("8A") : code));
    input->setCurrentIndex(index >= 0 ? index : 0);
    return input;
}

QSpinBox* make_energy_input(std::optional<int> energy, QWidget* parent) {
    auto* input = new QSpinBox(parent);
    input->setRange(1, 10);
    input->setValue(energy.value_or(5));
    return input;
}

QLabel* make_label(const QString& text, const char* object_name, QWidget* parent, bool word_wrap) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setWordWrap(word_wrap);
    return label;
}

void fit_to_contents(QWidget& dialog) {
    if (!dialog.layout()) return;
    const QSize needed = dialog.layout()->minimumSize();
    dialog.setMinimumSize(dialog.minimumSize().expandedTo(needed));
    dialog.resize(dialog.size().expandedTo(needed));
}

QString two_lines(const char* first, const char* second) {
    return QString::fromUtf8(first) + QLatin1Char('\n') + QString::fromUtf8(second);
}

}  // namespace sorvana::gui
