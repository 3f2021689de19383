// The BPM, Camelot and energy inputs that both editing dialogs show, with their ranges and
// start values. GUI thread.
#pragma once

#include <QString>

#include <optional>
#include <string>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QWidget;

namespace sorvana::gui {

// 40.0 to 260.0, two decimals, step 0.1; starts at `bpm`, or 120.0 when absent or zero.
QDoubleSpinBox* make_bpm_input(std::optional<double> bpm, QWidget* parent);
// The 24 codes 1A … 12B; starts at `code`, or 8A when empty; an unknown code leaves 1A.
QComboBox* make_camelot_input(const std::string& code, QWidget* parent);
// 1 to 10; starts at `energy`, or 5 when absent.
QSpinBox* make_energy_input(std::optional<int> energy, QWidget* parent);

// A label with an object name the style sheet knows (title, muted, sectionTitle).
QLabel* make_label(const QString& text, const char* object_name, QWidget* parent, bool word_wrap = false);

// Grows the dialog's minimum and current size to what its layout needs, so that larger fonts
// or the style's paddings never squeeze the editors below their own height.
void fit_to_contents(QWidget& dialog);

// The cover preview's two-line placeholder texts.
QString two_lines(const char* first, const char* second);

}  // namespace sorvana::gui
