// The application's only main window. One class, told in facets: each main_window_*.cpp holds
// one facet (frame, sidebar, content, settings, history, table, layout, queue, player, file
// actions). Its state lives in parts the facets call: the track list (records, rows, pending
// marks), the job book (pools, jobs, the batch) and the control groups. GUI thread only.
#pragma once

#include "core/export/dj_export.h"
#include "core/metadata/analysis_tags.h"
#include "core/metadata/batch_rename.h"
#include "core/models/track_result.h"
#include "gui/main_window/history_saves.h"
#include "gui/main_window/job_book.h"
#include "gui/main_window/track_list.h"
#include "gui/main_window/window_controls.h"

#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace sorvana::core {
struct CoverChange;
struct AutoFixOptions;
}  // namespace sorvana::core

namespace sorvana::gui {

struct BatchAnalysisChanges;
class CamelotWheel;
class CheckmarkBox;
class DropTable;
class DropZone;
class PlayerBar;
class WaveformOverview;
struct SecurityContext;

inline constexpr std::array<const char*, 10> TABLE_COLUMN_KEYS = {
    "status", "track", "progress", "bpm", "key", "camelot", "confidence", "energy", "duration", "quality"};
inline constexpr int TRACK_COLUMN_INDEX = 1;
inline constexpr int TRACK_COLUMN_DEFAULT_WIDTH = 320;
inline constexpr int TRACK_COLUMN_MIN_SAVED_WIDTH = 230;
inline constexpr int TRACK_COLUMN_MAX_SAVED_WIDTH = 1200;
// Fixed widths of columns 2 to 9, by logical index; entries 0 and 1 are unused.
inline constexpr std::array<int, 10> TABLE_FIXED_COLUMN_WIDTHS = {0, 0, 70, 66, 92, 78, 76, 62, 96, 68};
inline constexpr int TABLE_MIN_SECTION_SIZE = 44;
inline constexpr int CAMELOT_WHEEL_TOP_SHIFT = 8;
inline constexpr const char* ENERGY_HELP_TEXT =
    "Cột năng lượng (Energy) nhiều app không có, nên bạn có thể đổi sang các cột khác ở dưới để hiển thị trên app DJ "
    "mà bạn dùng.";

// Logical column indexes of the track table.
enum TableColumn : int {
    COL_STATUS = 0, COL_TRACK, COL_PROGRESS, COL_BPM, COL_KEY, COL_CAMELOT, COL_CONFIDENCE, COL_ENERGY,
    COL_DURATION, COL_QUALITY, COLUMN_COUNT
};

// Absent gives the default; a boolean is used as it is; anything else is true only when its
// trimmed, lower-cased text is "1", "on", "yes" or "true".
bool setting_enabled(const QVariant& value, bool default_value);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Settings store of a window: the product's own unless a test hands in a file-backed one.
    explicit MainWindow(std::optional<std::filesystem::path> history_path = std::nullopt,
                        std::shared_ptr<SecurityContext> security_context = nullptr,
                        std::unique_ptr<QSettings> settings_store = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- frame ----
    void show_energy_help();
    void show_security_dialog();
    void update_energy_guide_layout();
    void update_camelot_wheel_layout();
    // An analysis or auto-fix job runs.
    bool busy() const;
    void set_status(const QString& text);

    // ---- settings and options ----
    core::EnergyTarget energy_target() const;
    void save_energy_target();
    // How every tag write spells key, BPM and energy for DJ programs (the settings store's
    // tag_key_notation, tag_bpm_decimals and tag_energy_main_comment).
    core::TagStyle tag_style() const;
    QToolButton* build_tag_style_button();
    QString rename_key_format() const;
    void save_key_format();
    void on_auto_fix_toggled(bool enabled);
    void update_auto_fix_label(bool enabled);
    void save_auto_fix_setting(bool enabled);
    void update_write_tags_label(bool enabled);

    // ---- history ----
    void restore_history();
    // Hands the list to the history writer; the file is written off the GUI thread.
    void save_history();
    void schedule_history_save(int delay_ms = 750);
    // Waits until every list handed to the writer is on disk (close, tests).
    void flush_history();

    // ---- table ----
    void append_row(const core::TrackResult& result);
    // Many rows at once (restore, drops): one row-count change for all of them.
    // exists: whether each record's file exists, when the caller has just looked.
    void append_rows(const std::vector<const core::TrackResult*>& records, const std::vector<bool>& exists = {});
    // New rows at `first` (0 or the end), the rows below moving down.
    void insert_rows(int first, const std::vector<const core::TrackResult*>& records);
    void fill_rows(int first, const std::vector<const core::TrackResult*>& records, const std::vector<bool>& exists);
    void render_row(int row, const core::TrackResult& result);
    // The record's own row, if it has one.
    void render_row(const core::TrackResult& result);
    void sort_tracks(int index);
    // The reorder itself: records and rows by added time, selection kept; saves when persist.
    void reorder_tracks(bool persist);
    // ---- keyboard and header sorting ----
    void install_shortcuts();
    void play_selected();
    // Moves the playing track by `delta_ms`; nothing while it is not playing.
    void seek_playing(qint64 delta_ms);
    void choose_folder();
    static bool sortable_column(int column);
    // A click on a column header: sorts by it, again to reverse.
    void sort_by_column(int column);
    // The keys in the order of the header sort (header_sort.column >= 0).
    std::vector<QString> header_sorted_keys() const;
    void filter_tracks(const QString& query);
    // The search and quality filter applied to rows first..last only (new rows); the count covers all.
    void filter_rows(const QString& query, int first, int last);
    std::vector<core::TrackResult*> selected_results(bool analyzed_only = false);
    void selection_changed();
    void show_selected_details();
    core::TrackResult* result_for_row(int row);
    // Clears the detail card and the wheel (list emptied).
    void reset_details();

    // ---- export and waveform (main_window_export.cpp) ----
    // The selection or the whole list, as the DJ program's collection file, written by a job.
    void export_tracks(core::ExportFormat format, bool whole_list, const QString& output);
    void choose_export_file(core::ExportFormat format, bool whole_list);
    // The waveform overview shows this record (none: empty), and the play position while it plays.
    void show_waveform(const core::TrackResult* record);
    void show_waveform_position(qint64 ms);

    // ---- column and window layout ----
    void restore_track_column_layout(QHeaderView* header);
    bool restore_track_table_header_state(QHeaderView* header);
    void restore_track_column_widths();
    QStringList current_track_column_order(QHeaderView* header) const;
    void remember_track_column_order(int logical_index, int old_visual, int new_visual);
    void remember_track_column_width(int logical_index, int old_size, int new_size);
    void show_column_layout_menu(const QPoint& position);
    void reset_track_column_layout();
    void fit_table_columns();
    void restore_window_state();
    void save_window_state();

    // ---- analysis queue ----
    void choose_files();
    std::vector<std::filesystem::path> expand_paths(const QStringList& paths) const;
    void add_paths(const QStringList& paths);
    // Paths given on the command line: added as a drop would add them; missing ones reported.
    void open_paths(const QStringList& paths);
    void schedule_quality_scan(core::TrackResult& result);
    void quality_finished(const QString& original_key, const core::AudioQuality& quality);
    void quality_failed(const QString& original_key, const QString& message);
    void wait_for_quality_scans();
    void analyze_pending();
    void analysis_progress(const QString& original_key, int percent);
    void analysis_finished(const QString& original_key, core::TrackResult analyzed);
    void analysis_failed(const QString& original_key, const QString& message);
    void advance_queue();
    void set_analyze_enabled(bool enabled);
    // Jobs not started yet leave the pool; running ones finish and report.
    void stop_analysis();
    // At close, before the last history save: no job starts or writes any more; the records of
    // unfinished jobs wait for the next session's analysis.
    void close_queue();
    // Errors as "Tag: …" / "Tên file: …"; sets the record's status and error text. Writes on the
    // calling thread (saving changes); after an analysis the write runs as a background job.
    QStringList auto_fix_after_analysis(const core::TrackResult& previous, core::TrackResult& analyzed);
    // The outcome of a track's background auto-fix: the record takes its path, status and error
    // text, moves to the key of a renamed file, and the queue advances.
    void auto_fix_finished(const QString& job_key, const core::TrackResult& fixed);
    void auto_fix_failed(const QString& job_key, const QString& message);
    void save_all_changes();
    void reanalyze_selected();

    // ---- preview player ----
    // Plays the track, or continues it when it is the loaded one; a missing file is offered for
    // relocation first (the track must be selected).
    void play_track(core::TrackResult& result);
    void play_double_clicked(int row, int column);
    void toggle_playback();
    void play_next_track();
    void refresh_audio_outputs();
    // Stops the player when its source is this record's file; `clear_source` also forgets it.
    void stop_player_for(const core::TrackResult& result, bool clear_source = false);

    // ---- file actions ----
    void clear_tracks();
    void show_track_context_menu(const QPoint& position);
    // The context menu for the current selection, entries enabled by the selection and the queue.
    QMenu* build_track_context_menu();
    void open_selected_folder();
    void save_selected_copy_as();
    void copy_selected_to_folder();
    void move_selected_to_folder();
    void edit_selected_filename();
    void rename_selected();
    void undo_selected();
    // Gives the files of the newest journaled batch their names and tags back (Ctrl+Z).
    void undo_last_batch();
    void tag_selected();
    void remove_selected_from_app();
    void remove_all_tags_selected();
    void delete_selected_files();
    void remove_results_from_table(const std::vector<core::TrackResult*>& selected);
    void batch_edit_tags();
    void batch_change_cover();
    void batch_rename();

    // ---- editing (one track's tags and analysis values; batch tags, covers and renames) ----
    void edit_selected_tag();
    // The per-file work of the batch commands, after their dialogs and confirmations, one file at
    // a time under a progress dialog: (files done, one "{file name}: {error}" line per failure).
    std::pair<int, QStringList> apply_batch_tags(const std::vector<core::TrackResult*>& tracks,
                                                 const std::map<std::string, std::string>& changes,
                                                 const BatchAnalysisChanges& analysis, const core::CoverChange& cover);
    std::pair<int, QStringList> apply_batch_cover(const std::vector<core::TrackResult*>& tracks,
                                                  const core::CoverChange& cover);
    std::pair<int, QStringList> apply_batch_rename(const std::vector<core::TrackResult*>& tracks,
                                                   const core::BatchRenamePlan& plan);
    // Plans beside the event loop (planning reads every file's tags) on copies of the records.
    core::BatchRenamePlan plan_batch_rename_live(const std::vector<core::TrackResult*>& tracks,
                                                 const core::BatchRenameSpec& spec);

    // The batch commands' first steps: refused while busy or with nothing selected, missing
    // files set aside, quality probes waited for; empty when the command stops.
    std::vector<core::TrackResult*> batch_selection(const QString& title, const QString& busy_message);

    // ---- file action services ----
    // Status "{verb} {count} file"; with errors, a warning listing the first 12 lines.
    void finish_file_action(const QString& verb, int count, const QStringList& errors);
    // detail::run_file_batch for steps that write into the records' files: a record whose write
    // succeeds has nothing left to save, one whose write fails keeps its change pending; each
    // row is drawn again.
    std::pair<int, QStringList> write_files_batch(const QString& label, const std::vector<core::TrackResult*>& records,
                                                  const std::function<void(core::TrackResult&)>& write);
    // The window's side of TrackList::rekey for a record whose path changed: the stale record's
    // row leaves the table, the row is drawn again and the history saved; returns the record
    // as now stored.
    core::TrackResult* replace_result_key(const QString& old_key, const core::TrackResult& result);
    // The selected records whose files exist; missing ones are marked and reported.
    std::vector<core::TrackResult*> resolve_missing_selection(const std::vector<core::TrackResult*>& selected,
                                                              const QString& action_label);
    // The analysed tracks of the selection whose files exist; says so when none is selected.
    std::vector<core::TrackResult*> live_analysed_selection(const QString& action_label);
    void mark_missing(core::TrackResult& result);

    // ---- missing-file relinking ----
    // True when the record's file exists after the offer (found by hand or by a folder scan).
    bool offer_relocate(core::TrackResult& result);
    bool relocate_selected_missing_file();
    void relink_selected_missing_files();
    void open_old_selected_folder();

protected:
    // Writes the given records' pending changes; (number saved, one "{file name}: {error}" line
    // per failure).
    virtual std::pair<int, QStringList> save_changes_for_results(const std::vector<core::TrackResult*>& tracks);

    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The column a header click sorts by (-1: the sort combo's added-time order).
    struct HeaderSort {
        int column = -1;
        bool descending = false;
    } header_sort;
    friend class MainWindowProbe;  // the window tests' view of the parts

    // ---- parts ----
    TrackList track_list;
    JobBook jobs;
    SidebarControls side;
    ActionBar actions;
    DetailCard card;
    HistorySaves history;
    std::unique_ptr<QSettings> settings;
    // What the start-up gate found; the about-and-update dialog's manual check replaces its decision.
    std::shared_ptr<SecurityContext> security_context;
    bool table_fit_guard = false;
    bool column_layout_guard = false;

    // ---- other controls ----
    QLabel* status_label = nullptr;
    QPushButton* security_button = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* quality_filter_combo = nullptr;
    QLabel* search_count_label = nullptr;
    QLabel* table_hint_label = nullptr;
    DropTable* table = nullptr;
    CheckmarkBox* auto_fix_check = nullptr;
    QPushButton* save_all_button = nullptr;
    QPushButton* clear_button = nullptr;
    PlayerBar* player_bar = nullptr;
    QLabel* selected_count_label = nullptr;
    QPushButton* batch_tag_button = nullptr;
    QPushButton* batch_cover_button = nullptr;
    QPushButton* batch_rename_button = nullptr;
    QPushButton* clear_selection_button = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* stop_button = nullptr;
    // Commands of the file actions that have no button of their own in this layout.
    QPushButton* edit_filename_button = nullptr;
    QPushButton* rename_button = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* tag_button = nullptr;
    QPushButton* export_button = nullptr;
    QString waveform_path;  // the record the waveform shows

    core::AutoFixOptions auto_fix_options() const;
    // The analysed record waits under `key`, values shown, while a job writes its file.
    void start_auto_fix(const QString& key, const core::TrackResult& previous);
    // A fix job's outcome applied (fixed: none when the job failed with `failure`).
    void settle_auto_fix(const QString& job_key, const std::optional<core::TrackResult>& fixed, const QString& failure);
    // Closing: every fix job ends now (an unstarted one runs here) and its outcome is applied.
    void finish_auto_fix_jobs();
    void finish_batch();
    // The top row of the selection (the record the detail card shows), or -1.
    int first_selected_row() const;
    // Unstarted jobs dropped, running ones waited for (window destruction).
    void shut_down_jobs();
    void build_ui();
    void build_header(QVBoxLayout* root);
    QFrame* build_sidebar();
    QVBoxLayout* build_content();
    void build_action_bar(QVBoxLayout* content);
    void build_detail_card(QVBoxLayout* content);
    QPushButton* build_export_button();
    WaveformOverview* build_waveform();
    void connect_waveform();
    void build_search_bar(QVBoxLayout* content);
    void build_table(QVBoxLayout* content);
    void build_bottom_bar(QVBoxLayout* content);
    void build_energy_guide(QVBoxLayout* sidebar_layout);
    void build_contact_card(QVBoxLayout* sidebar_layout);
    QLabel* metric_pair(const QString& label, const QString& initial, QBoxLayout* parent_layout, int value_min_width,
                        const QString& widest_value = QString());
    void connect_events();
    // A fixed column's width: its least width or what its widest value needs, whichever is more.
    int fixed_column_width(int column) const;
    void apply_fixed_column_widths();
    void apply_one_time_defaults();
    // Re-runs the filter when a search text is typed, so a changed row is shown or hidden at once.
    void refilter_after_render(int row);
};

}  // namespace sorvana::gui
