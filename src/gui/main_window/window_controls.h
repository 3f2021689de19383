// The window's groups of controls, as plain structs of the widgets each group builds: the
// sidebar (wheel, rename and energy options, guide, support card), the action bar above the
// table and the detail card of the selected track. The widgets belong to the window's widget
// tree; these only name them. GUI thread.
#pragma once

#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace sorvana::gui {

class CamelotWheel;
class CheckmarkBox;
class DropZone;
class WaveformOverview;

struct SidebarControls {
    QFrame* frame = nullptr;
    CamelotWheel* camelot_wheel = nullptr;
    QComboBox* pattern_combo = nullptr;
    QComboBox* key_format_combo = nullptr;
    CheckmarkBox* zero_pad_check = nullptr;
    CheckmarkBox* write_tags_check = nullptr;
    QToolButton* energy_help_button = nullptr;
    // Its menu: the key notation of the key tag, decimal BPM, the energy in the main comment.
    QToolButton* tag_style_button = nullptr;
    QComboBox* energy_target_combo = nullptr;
    QFrame* energy_guide = nullptr;
    QLabel* energy_guide_title = nullptr;
    std::vector<QLabel*> energy_guide_rows;
    QLabel* energy_guide_tip = nullptr;
    QLabel* energy_guide_compact = nullptr;
    QFrame* contact_card = nullptr;
    // Kept for the wiring only: never placed, never shown.
    DropZone* drop_zone = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* analyze_button = nullptr;
};

struct ActionBar {
    QPushButton* add_button = nullptr;
    QPushButton* analyze_button = nullptr;
    CheckmarkBox* auto_analyze_check = nullptr;
    QLabel* speed_badge = nullptr;
    QComboBox* sort_order_combo = nullptr;
    // Beside the status line: the batch Ctrl+Z undoes.
    QLabel* undo_hint = nullptr;
};

struct DetailCard {
    QFrame* frame = nullptr;
    QLabel* track_title = nullptr;
    QLabel* failure = nullptr;
    QLabel* key_chip = nullptr;
    QLabel* key_name = nullptr;
    QLabel* bpm_value = nullptr;
    QLabel* energy_value = nullptr;
    QLabel* confidence_value = nullptr;
    WaveformOverview* waveform = nullptr;  // below the card
};

}  // namespace sorvana::gui
