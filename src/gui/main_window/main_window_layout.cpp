// Main window layout memory: column order and widths, the header state and the window geometry
// kept in the settings store; the column menu and its reset; the fit of the flexible TRACK
// column. A stored value that is malformed or stale is removed and the default used.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "gui/widgets/drop_table.h"

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaType>
#include <QSet>

#include <algorithm>
#include <array>

namespace sorvana::gui {

namespace {
// Stored layout values are checked before they are applied to the table header, and later moves
// and resizes are written back under the same keys. Two flags separate the code's own changes from
// the user's: column_layout_guard keeps moves out of the stored order, and table_fit_guard keeps
// the automatic fit of the TRACK column out of the stored widths. Restoring widths skips hidden
// columns, so column visibility has to be settled before it runs.
constexpr const char* KEY_TRACK_WIDTH = "track_column_width";
constexpr const char* KEY_ORDER = "track_table_column_order_v1";
constexpr const char* KEY_WIDTHS = "track_table_column_widths_v1";
constexpr const char* KEY_HEADER = "ui/track_table_header_state_v1";
constexpr const char* KEY_GEOMETRY = "ui/window_geometry_v1";
constexpr const char* KEY_STATE = "ui/window_state_v1";
constexpr const char* KEY_MAXIMIZED = "ui/window_maximized_v1";

QStringList default_column_order() {
    QStringList keys;
    for (const char* key : TABLE_COLUMN_KEYS) keys << QString::fromLatin1(key);
    return keys;
}
}  // namespace

namespace detail {

QByteArray settings_byte_array(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
    // A value of another type counts as absent instead of being converted.
    if (value.typeId() != QMetaType::QString) return {};
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) return {};
    QByteArray ascii;
    ascii.reserve(text.size());
    // Base64 is pure ASCII, so other characters that slipped into the text are dropped before
    // decoding.
    for (const QChar c : text)
        if (c.unicode() < 128) ascii.append(static_cast<char>(c.unicode()));
    return QByteArray::fromBase64(ascii);
}

QStringList column_layout_values(const QVariant& value) {
    QStringList parts;
    if (!value.isValid() || value.isNull()) return parts;
    const QStringList raw = value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList
                                ? value.toStringList()
                                : value.toString().split(QLatin1Char(','));
    // A list and a comma-separated text end up as the same parts: "a, b,," gives "a" and "b".
    for (const QString& part : raw) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    return parts;
}

}  // namespace detail

void MainWindow::restore_track_column_layout(QHeaderView* header) {
    const QStringList order = detail::column_layout_values(settings->value(KEY_ORDER));
    const QStringList defaults = default_column_order();
    // Equal size and equal sets together prove that each column occurs exactly once. The sets
    // alone would accept a, b, c, c for a, b, c; the size alone would accept a, b, b.
    const bool valid = order.size() == defaults.size() &&
                       QSet<QString>(order.begin(), order.end()) == QSet<QString>(defaults.begin(), defaults.end());
    if (!valid) {
        // Only a value that was present but unusable is removed.
        if (!order.isEmpty()) settings->remove(KEY_ORDER);
        return;
    }
    column_layout_guard = true;
    // Filling positions from the left never disturbs those already filled, since the section to
    // move lies at or right of the position. For C, A, B over A, B, C the first move brings C to
    // the front and the other two change nothing. The visual index is read anew each time because
    // every move can shift it.
    for (int position = 0; position < order.size(); ++position) {
        const int logical = static_cast<int>(defaults.indexOf(order[position]));
        header->moveSection(header->visualIndex(logical), position);
    }
    column_layout_guard = false;
}

bool MainWindow::restore_track_table_header_state(QHeaderView* header) {
    const QByteArray blob = detail::settings_byte_array(settings->value(KEY_HEADER));
    if (blob.isEmpty()) return false;
    // Moves reported while the state is restored must not be stored as the user's order.
    column_layout_guard = true;
    const bool accepted = header->restoreState(blob);
    column_layout_guard = false;
    if (!accepted) settings->remove(KEY_HEADER);
    return accepted;
}

void MainWindow::restore_track_column_widths() {
    const QStringList parts = detail::column_layout_values(settings->value(KEY_WIDTHS));
    if (parts.size() != COLUMN_COUNT) return;
    std::array<int, COLUMN_COUNT> widths{};
    // All parts are parsed before any width is applied, so one unreadable number leaves the header
    // as it was.
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        bool ok = false;
        widths[static_cast<std::size_t>(column)] = parts[column].toInt(&ok);
        if (!ok) return;
    }
    QHeaderView* header = table->horizontalHeader();
    // A hidden column reports no width when saved, so only shown columns are checked and applied.
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        const int width = widths[static_cast<std::size_t>(column)];
        if (header->isSectionHidden(column)) continue;
        // Checked in a pass of its own: one shown column out of range rejects the whole list
        // before anything is resized.
        if (width < TABLE_MIN_SECTION_SIZE || width > TRACK_COLUMN_MAX_SAVED_WIDTH) {
            settings->remove(KEY_WIDTHS);
            return;
        }
    }
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        if (header->isSectionHidden(column)) continue;
        int width = widths[static_cast<std::size_t>(column)];
        // A TRACK width that passed the general check but lies under its own minimum is raised to
        // it, not rejected.
        if (column == TRACK_COLUMN_INDEX) width = std::clamp(width, TRACK_COLUMN_MIN_SAVED_WIDTH, TRACK_COLUMN_MAX_SAVED_WIDTH);
        header->resizeSection(column, width);
    }
}

QStringList MainWindow::current_track_column_order(QHeaderView* header) const {
    QStringList order;
    // Walks the columns as they appear on screen and maps each back to its fixed key, so the
    // stored order does not depend on index numbers.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && logical < COLUMN_COUNT) order << QString::fromLatin1(TABLE_COLUMN_KEYS[static_cast<std::size_t>(logical)]);
    }
    return order;
}

void MainWindow::remember_track_column_order(int, int, int) {
    if (column_layout_guard) return;
    const QStringList order = current_track_column_order(table->horizontalHeader());
    // The default order is stored as no entry at all, so an absent value and the default mean the
    // same.
    if (order == default_column_order())
        settings->remove(KEY_ORDER);
    else
        settings->setValue(KEY_ORDER, order.join(QLatin1Char(',')));
}

namespace {
QString width_list(const QHeaderView* header) {
    QStringList widths;
    // Listed by logical column, not by screen position, so moving columns does not mix up the
    // widths. A hidden section reports 0.
    for (int column = 0; column < COLUMN_COUNT; ++column) widths << QString::number(header->sectionSize(column));
    return widths.join(QLatin1Char(','));
}
}  // namespace

void MainWindow::remember_track_column_width(int logical_index, int, int new_size) {
    // Resizes made by fit_table_columns follow the window's size and are not the user's choice, so
    // they are not stored.
    if (table_fit_guard || logical_index < 0 || logical_index >= COLUMN_COUNT) return;
    // The TRACK width also has a key of its own, written only while it is within limits; the full
    // list below is written either way.
    if (logical_index == TRACK_COLUMN_INDEX && new_size >= TRACK_COLUMN_MIN_SAVED_WIDTH &&
        new_size <= TRACK_COLUMN_MAX_SAVED_WIDTH)
        settings->setValue(KEY_TRACK_WIDTH, new_size);
    settings->setValue(KEY_WIDTHS, width_list(table->horizontalHeader()));
}

void MainWindow::show_column_layout_menu(const QPoint& position) {
    auto* menu = new QMenu(this);
    menu->setObjectName("columnLayoutMenu");
    // popup() returns at once, so the menu has to outlive this method and delete itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    QAction* reset = menu->addAction(QString::fromUtf8("Khôi phục thứ tự cột"));
    reset->setToolTip(QString::fromUtf8("Đưa thứ tự và độ rộng cột về mặc định"));
    connect(reset, &QAction::triggered, this, &MainWindow::reset_track_column_layout);
    menu->popup(table->horizontalHeader()->viewport()->mapToGlobal(position));
}

int MainWindow::fixed_column_width(int column) const {
    // The widest value each column shows, measured in the font it is drawn in; the fixed widths
    // are the least a column gets.
    static const std::array<const char*, COLUMN_COUNT> widest = {"", "", "100%", "188.88", "G# Minor", "12B", "100%", "10", "88:88", "●"};
    QFont font = table->font();
    // These two columns are measured in a larger bold font, or their values would come out too
    // narrow.
    if (column == COL_ENERGY || column == COL_QUALITY) {
        font.setPointSize(14);
        font.setBold(true);
    }
    // A cell's text sits inside the style sheet's 13-px item padding on each side and the style's
    // own text margins; a header caption needs less.
    const int padding = 18;
    // Comes to 36 pixels. A value 40 pixels wide needs 76, which wins over a caption of 50 plus 18
    // and over a smaller fixed width.
    const int cell_padding = 2 * 13 + 10;
    const int value = QFontMetrics(font).horizontalAdvance(QString::fromUtf8(widest[static_cast<std::size_t>(column)])) + cell_padding;
    const QTableWidgetItem* title = table->horizontalHeaderItem(column);
    const int caption = title ? table->horizontalHeader()->fontMetrics().horizontalAdvance(title->text()) + padding : 0;
    return std::max({TABLE_FIXED_COLUMN_WIDTHS[static_cast<std::size_t>(column)], value, caption});
}

void MainWindow::apply_fixed_column_widths() {
    QHeaderView* header = table->horizontalHeader();
    // Only widens: a column already wider than its least width keeps what the user gave it.
    for (int column = COL_PROGRESS; column < COLUMN_COUNT; ++column)
        if (header->sectionSize(column) < fixed_column_width(column)) header->resizeSection(column, fixed_column_width(column));
}

void MainWindow::reset_track_column_layout() {
    QHeaderView* header = table->horizontalHeader();
    column_layout_guard = true;
    // Taking the columns in logical order fills the positions from the left, as when a stored
    // order is restored.
    for (int logical = 0; logical < COLUMN_COUNT; ++logical) header->moveSection(header->visualIndex(logical), logical);
    for (int column = COL_PROGRESS; column < COLUMN_COUNT; ++column) header->resizeSection(column, fixed_column_width(column));
    header->resizeSection(TRACK_COLUMN_INDEX, TRACK_COLUMN_DEFAULT_WIDTH);
    column_layout_guard = false;
    // With the guard set, the moves above did not update the stored order, so it is removed
    // explicitly.
    settings->remove(KEY_ORDER);
    // Removed after the resizes, since column_layout_guard does not stop
    // remember_track_column_width from storing a TRACK width.
    settings->remove(KEY_TRACK_WIDTH);
    fit_table_columns();
    header->viewport()->update();
    set_status(QString::fromUtf8("Đã khôi phục thứ tự cột mặc định"));
}

void MainWindow::fit_table_columns() {
    if (table == nullptr || table_fit_guard) return;
    QHeaderView* header = table->horizontalHeader();
    QFont font = header->font();
    // The font is set only when it differs, so repeated fits do not cause needless header updates.
    if (font.pixelSize() != 9) {
        font.setPixelSize(9);
        header->setFont(font);
    }
    const int available = table->viewport()->width();
    // A table not laid out yet may have no width, and there is nothing to fit to.
    if (available <= 0) return;
    int fixed = 0;
    for (int column = COL_PROGRESS; column < COLUMN_COUNT; ++column) fixed += header->sectionSize(column);
    // TRACK takes what the other columns leave: 1200 available and 700 fixed give 500, if that is
    // within the limits. In a narrow window it keeps its minimum and the table becomes wider than
    // the view.
    const int target = std::min(std::max(available - fixed, TRACK_COLUMN_MIN_SAVED_WIDTH), TRACK_COLUMN_MAX_SAVED_WIDTH);
    if (header->sectionSize(TRACK_COLUMN_INDEX) == target) return;
    // The resize can lead back into this method or into remember_track_column_width; the flag ends
    // both early.
    table_fit_guard = true;
    header->resizeSection(TRACK_COLUMN_INDEX, target);
    table_fit_guard = false;
}

void MainWindow::restore_window_state() {
    const QByteArray geometry = detail::settings_byte_array(settings->value(KEY_GEOMETRY));
    // A value Qt refuses is removed, so it is not tried again at the next start.
    if (!geometry.isEmpty() && !restoreGeometry(geometry)) settings->remove(KEY_GEOMETRY);
    const QByteArray state = detail::settings_byte_array(settings->value(KEY_STATE));
    if (!state.isEmpty() && !restoreState(state)) settings->remove(KEY_STATE);
    const QSize minimum = minimumSize();
    // A stored size may be under the present minimum: 800 by 700 with a minimum of 1000 by 600
    // grows to 1000 by 700.
    if (width() < minimum.width() || height() < minimum.height())
        resize(std::max(width(), minimum.width()), std::max(height(), minimum.height()));
    // Applied last and added to the existing state flags, after the normal geometry has been
    // restored.
    if (setting_enabled(settings->value(KEY_MAXIMIZED), false)) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::save_window_state() {
    settings->setValue(KEY_GEOMETRY, saveGeometry());
    settings->setValue(KEY_STATE, saveState());
    settings->setValue(KEY_MAXIMIZED, isMaximized());
    settings->setValue(KEY_HEADER, table->horizontalHeader()->saveState());
    settings->setValue(KEY_WIDTHS, width_list(table->horizontalHeader()));
    // Writes the values out now instead of leaving it to a later event loop pass.
    settings->sync();
}

}  // namespace sorvana::gui
