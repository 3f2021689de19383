/*
 * Keeps the look of the whole program as one constant style sheet text and installs it on the
 * QApplication, from where Qt matches it to widgets by type, object name, property and state. A
 * widget gets its special look by carrying the name or property a selector asks for, so renaming
 * one without the other drops the styling silently. Some widgets paint over what the sheet draws
 * and depend on its values: CheckmarkBox puts its tick on the filled indicator, and ContextMenu
 * keeps its own copies of menu entry colours, padding and corner radius. A change to those rules
 * has to be carried over there by hand.
 */
#include "gui/theme/theme.h"

#include <QApplication>
#include <QString>

namespace sorvana::gui {

// Selectors with an object name outrank plain type selectors wherever they stand. That is why
// #primary and #danger repeat the :disabled colours: with QPushButton:disabled alone, a disabled
// primary button would keep its gold fill. Between rules of equal weight position decides:
// QLabel's transparent background must follow the opaque QWidget rule, and :pressed must follow
// :hover, since a button pressed with the mouse is hovered too. Qt reads [compact="true"] when it
// polishes a widget, so a later change of the property needs a re-polish. The QSS delimiter lets
// the text hold quotes and parentheses.
const char* const APP_STYLE = R"QSS(
QWidget { background: #121212; color: #f2f5f7; font-family: "Inter", "Roboto", "Segoe UI", sans-serif; font-size: 13px; }
QLabel { background: transparent; }
QMainWindow { background: #121212; }
QFrame#sidebar, QFrame#detailCard, QFrame#actionBar, QFrame#contactCard { background: #1a1d24; border: 1px solid #2a303b; border-radius: 14px; }
QFrame#detailCard { background: #1d2129; border-color: #303744; }
QFrame#actionBar { background: #181b22; }
QFrame#playerBar { background: transparent; border: none; }

QLabel#coverPreview { background: #11151b; border: 1px dashed #4a5969; border-radius: 12px; color: #738092; font-size: 11px; font-weight: 800; }
QLabel#title { font-size: 22px; font-weight: 800; color: #ffffff; letter-spacing: 0.2px; }
QLabel#sectionTitle { color: #aeb8c6; font-size: 11px; font-weight: 800; letter-spacing: 1px; }
QLabel#muted { color: #909bab; }
QLabel#tableHint { color: #9ca9b8; font-size: 10px; padding: 0px 4px 1px 4px; }
QLabel#privacyNotice { background: #3d3021; color: #e1c58a; border: 1px solid #89623a; border-radius: 6px; padding: 4px 8px; font-size: 10px; font-weight: 800; letter-spacing: 0.5px; }
QLabel#speedBadge { background: #382d20; color: #d8bb80; border: 1px solid #89643a; border-radius: 7px; padding: 5px 8px; font-size: 10px; font-weight: 800; }
QLabel#credit { color: #d8bb80; font-size: 12px; font-weight: 700; }
QLabel#metric { font-size: 21px; font-weight: 800; color: #ffffff; }
QLabel#keyChip { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e6cc96, stop:1 #c69a69); color: #2b1908; border: 1px solid #ffe0a0; border-radius: 9px; padding: 8px 14px; font-weight: 900; font-size: 17px; }
QLabel#contactTitle { color: #d8bb80; font-size: 11px; font-weight: 800; letter-spacing: 0.8px; }
QLabel#contactText { color: #b8c2ce; line-height: 1.5; }
QLabel#contactGroupLink { background: #2d2419; border: 1px solid #9a7442; border-radius: 7px; color: #f4e1b5; padding: 6px 8px; margin-top: 3px; }
QFrame#energyGuide { background: #171a20; border: 1px solid #4b3d2d; border-radius: 10px; }
QLabel#energyGuideTitle { color: #f0d59d; font-size: 11px; font-weight: 900; letter-spacing: 0.7px; }
QLabel#energyGuideRow { color: #eef1f4; font-size: 11px; font-weight: 650; }
QLabel#energyGuideTip { color: #c8b58d; font-size: 10px; font-weight: 600; padding-top: 3px; }
QLabel#energyGuideCompact { color: #ead6aa; font-size: 10px; font-weight: 750; }

QPushButton { background: #242a34; border: 1px solid #3a4453; border-radius: 8px; padding: 9px 14px; color: #eef4f7; font-weight: 700; }
QPushButton[compact="true"] { padding: 6px 9px; font-size: 11px; }
QPushButton#saveAllButton, QPushButton#danger { padding: 6px 9px; font-size: 11px; }
QPushButton:hover { background: #403329; border-color: #b89362; color: #ffffff; }
QPushButton#saveAllButton { background: #6a4a28; border-color: #d8b16e; color: #fff0ca; font-weight: 900; }
QPushButton#saveAllButton:hover { background: #805b31; border-color: #f0ce8c; }
QPushButton:pressed { background: #202630; }
QPushButton:disabled { color: #6b7584; background: #1b1f26; border-color: #292f39; }
QPushButton#primary { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #e3c88f, stop:1 #c99b67); color: #251607; border: 1px solid #f4cf7a; }
QPushButton#primary:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #ecd7a8, stop:1 #d5ad7d); border-color: #ffe3a4; }
QPushButton#danger { color: #ff9fb0; }
QPushButton#danger:hover { background: #39252d; border-color: #ff8ba2; }
QPushButton#primary:disabled, QPushButton#danger:disabled { color: #6b7584; background: #1b1f26; border-color: #292f39; }
QToolButton#helpButton { background: #3d3021; color: #ddc18a; border: 1px solid #775124; border-radius: 10px; font-size: 11px; font-weight: 900; padding: 0px; }
QToolButton#helpButton:hover { background: #5a4028; border-color: #c9a36d; }

QComboBox, QLineEdit, QTextEdit, QDoubleSpinBox, QSpinBox { background: #161a20; border: 1px solid #343e4c; border-radius: 8px; padding: 7px 9px; selection-background-color: #70451f; }
QComboBox:hover, QLineEdit:hover, QTextEdit:hover, QDoubleSpinBox:hover, QSpinBox:hover { border-color: #b89362; }
QComboBox QAbstractItemView { background: #1d222b; border: 1px solid #3b4655; selection-background-color: #5b3a20; }
QMenu { background: #1b2028; color: #edf2f5; border: 1px solid #3d4857; padding: 4px; }
QMenu::item { min-height: 30px; padding: 5px 14px; border-radius: 5px; }
QMenu::item:selected { background: #5b3a20; color: #ffffff; }
QMenu::item:disabled { color: #6f7a88; }
QMenu::separator { height: 1px; background: #35404d; margin: 3px 8px; }
QMenu::item#dangerAction { color: #ff9fae; }
QMenu::item#dangerAction:selected { background: #64303a; color: #ffffff; }
QTabWidget::pane { background: #171b22; border: 1px solid #303946; border-radius: 10px; top: -1px; }
QTabBar::tab { background: #1c222b; color: #9ca8b7; border: 1px solid #303946; padding: 9px 16px; margin-right: 4px; font-size: 11px; font-weight: 800; }
QTabBar::tab:selected { background: #4e3923; color: #ead2a3; border-color: #ad895b; }

QSlider::groove:horizontal { height: 6px; background: #303a47; border-radius: 3px; }
QSlider::sub-page:horizontal { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #d8ba7a, stop:1 #b98555); border-radius: 3px; }
QSlider::handle:horizontal { width: 15px; margin: -5px 0px; background: #f3dfb9; border: 2px solid #b8925f; border-radius: 8px; }
QSlider::handle:horizontal:hover { background: #f8ead0; border-color: #c9a36d; }
QSlider:disabled::groove:horizontal { background: #252a32; }
QCheckBox { spacing: 8px; color: #c8d0da; background: transparent; }
QCheckBox::indicator { width: 17px; height: 17px; background: #161a20; border: 1px solid #455264; border-radius: 5px; }
QCheckBox::indicator:hover { border-color: #b89362; }
QCheckBox::indicator:checked { background: #d2ad72; border-color: #e7cf9d; }
QCheckBox#autoFixCheck { background: #20262f; border: 1px solid #3c4755; border-radius: 8px; padding: 6px 8px; color: #aeb8c6; font-size: 10px; font-weight: 800; }
QCheckBox#autoFixCheck:checked { background: #553a21; border-color: #b9915f; color: #ead1a0; }
QTableWidget { background: #171a20; alternate-background-color: #1c2027; border: 1px solid #2b323d; border-radius: 12px; gridline-color: transparent; selection-background-color: #6b4a29; selection-color: #ffffff; outline: 0; }
QTableWidget::item { padding: 0px 13px; border: none; }
QTableWidget::item:selected { background: #6b4a29; color: #ffffff; }
QHeaderView::section { background: #1f242d; color: #aeb9c8; padding: 8px 4px; border: none; font-size: 8px; font-weight: 800; letter-spacing: 0.2px; }
QHeaderView::section:hover { background: #29313c; color: #f3dfb3; border-bottom: 2px solid #9b7444; }
QHeaderView::section:pressed { background: #4b3623; color: #ffffff; border-bottom: 2px solid #e0b873; }
QMenu#columnLayoutMenu { padding: 4px; }
QMenu#columnLayoutMenu::item { padding: 6px 12px; min-height: 24px; }
QMenu#columnLayoutMenu::item:selected { background: #4b3623; color: #ffffff; }
QScrollBar:vertical { background: #171a20; width: 10px; margin: 8px 2px 8px 0px; }
QScrollBar::handle:vertical { background: #3a4655; min-height: 28px; border-radius: 5px; }
QScrollBar::handle:vertical:hover { background: #5b7387; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QProgressBar { background: #171a20; border: 1px solid #333d4a; border-radius: 7px; text-align: center; padding: 1px; }
QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #d8ba7a, stop:1 #b98555); border-radius: 5px; }
QToolTip { background: #252b35; color: #ffffff; border: 1px solid #5a6a7d; padding: 5px; }
)QSS";

// setStyleSheet replaces the application-wide sheet, so a second call swaps the look and does not
// add to it. A sheet set on a single widget is still merged with this one and wins where both set
// the same property. Setting the sheet while widgets exist makes Qt restyle them, which costs more
// the more widgets there are; a call before the first window avoids that. The text is decoded as
// UTF-8 into a QString of its own, so characters beyond ASCII may be added to the sheet as long as
// the source stays UTF-8.
void apply_app_style(QApplication& app) { app.setStyleSheet(QString::fromUtf8(APP_STYLE)); }

}  // namespace sorvana::gui
