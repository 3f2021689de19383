// The window tests' view of the main window's parts: its track list, job book, control groups
// and single controls, reached through one friend class instead of public data members.
#pragma once

#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"

#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace sorvana::gui {

class MainWindowProbe {
public:
    explicit MainWindowProbe(MainWindow& window) : w_(window) {}

    TrackList& tracks() const { return w_.track_list; }
    JobBook& jobs() const { return w_.jobs; }
    SidebarControls& side() const { return w_.side; }
    ActionBar& actions() const { return w_.actions; }
    DetailCard& card() const { return w_.card; }
    QSettings* settings() const { return w_.settings.get(); }
    QTimer& history_save_timer() const { return w_.history.timer(); }
    const std::shared_ptr<SecurityContext>& security_context() const { return w_.security_context; }

    QLabel* status_label() const { return w_.status_label; }
    QPushButton* security_button() const { return w_.security_button; }
    QLineEdit* search_input() const { return w_.search_input; }
    QComboBox* quality_filter_combo() const { return w_.quality_filter_combo; }
    QLabel* search_count_label() const { return w_.search_count_label; }
    QLabel* table_hint_label() const { return w_.table_hint_label; }
    DropTable* table() const { return w_.table; }
    CheckmarkBox* auto_fix_check() const { return w_.auto_fix_check; }
    QPushButton* save_all_button() const { return w_.save_all_button; }
    QPushButton* clear_button() const { return w_.clear_button; }
    PlayerBar* player_bar() const { return w_.player_bar; }
    QLabel* selected_count_label() const { return w_.selected_count_label; }
    QPushButton* batch_tag_button() const { return w_.batch_tag_button; }
    QPushButton* batch_cover_button() const { return w_.batch_cover_button; }
    QPushButton* batch_rename_button() const { return w_.batch_rename_button; }
    QPushButton* clear_selection_button() const { return w_.clear_selection_button; }
    QProgressBar* progress() const { return w_.progress; }
    QPushButton* stop_button() const { return w_.stop_button; }
    QPushButton* edit_filename_button() const { return w_.edit_filename_button; }
    QPushButton* rename_button() const { return w_.rename_button; }
    QPushButton* undo_button() const { return w_.undo_button; }
    QPushButton* tag_button() const { return w_.tag_button; }

    // Where records, rows and marks disagree with each other and with the table (empty: agree).
    QStringList problems() const {
        const DropTable* table = w_.table;
        return w_.track_list.problems(table->rowCount(), [table](int row) {
            const QTableWidgetItem* item = table->item(row, COL_TRACK);
            return item ? item->data(Qt::UserRole).toString() : QString();
        });
    }
    // The window counts as busy, as while a job runs, though nothing runs; and back.
    void pretend_busy(bool busy) const {
        if (busy)
            w_.jobs.fixes_.insert(QStringLiteral("pretend"), nullptr);
        else
            w_.jobs.fixes_.remove(QStringLiteral("pretend"));
    }

private:
    MainWindow& w_;
};

inline MainWindowProbe probe(MainWindow& window) { return MainWindowProbe(window); }
inline MainWindowProbe probe(MainWindow* window) { return MainWindowProbe(*window); }
// A test's view does not change the window by looking.
inline MainWindowProbe probe(const MainWindow& window) { return MainWindowProbe(const_cast<MainWindow&>(window)); }
// A smart pointer or a test's window holder (anything whose -> gives the window).
template <class Holder>
    requires requires(const Holder& h) { h.operator->(); }
MainWindowProbe probe(const Holder& holder) {
    return MainWindowProbe(*holder.operator->());
}

}  // namespace sorvana::gui
