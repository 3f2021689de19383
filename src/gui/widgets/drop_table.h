// The track table: accepts dropped files and folders, and pans sideways when dragged with the
// left button (as a DJ program's browser does), gliding on with momentum after release. A press
// that turns into a pan leaves the selection as it was. GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>

#include <deque>
#include <utility>
#include <vector>

namespace sorvana::gui {

class DropTable : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = 7;
    static constexpr double VELOCITY_THRESHOLD = 180.0;
    static constexpr double FRICTION = 0.9;
    static constexpr double MAX_VELOCITY = 2600.0;
    static constexpr int FRAME_INTERVAL = 16;
    static constexpr double VELOCITY_WINDOW = 0.14;
    static constexpr double STOP_SPEED = 15.0;
    static constexpr std::size_t MAX_VELOCITY_SAMPLES = 12;

    DropTable(int rows, int columns, QWidget* parent = nullptr);

    void cancel_momentum();
    bool momentum_running() const { return momentum_timer_.isActive(); }
    double momentum_velocity() const { return momentum_velocity_; }
    bool panning() const { return panning_; }
    // Starts a glide at the given speed (pixels per second); below the threshold it stops at once.
    void start_momentum(double velocity);

signals:
    void files_dropped(const QStringList& paths);

protected:
    // Seconds on a monotonic clock; tests replace it to make speeds exact.
    virtual double monotonic_seconds() const;

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool overflows_horizontally() const;
    std::vector<int> selected_rows() const;
    void record_velocity_sample(double x);
    double release_velocity() const;
    void restore_selection_after_pan();
    void momentum_step();
    void update_hover_cursor();

    bool pan_candidate_ = false;
    bool panning_ = false;
    double press_x_ = 0.0;
    double press_y_ = 0.0;
    int press_scroll_ = 0;
    std::vector<int> selection_rows_before_pan_;
    int current_row_before_pan_ = -1;
    bool candidate_changed_selection_ = false;
    std::deque<std::pair<double, double>> velocity_samples_;
    double momentum_velocity_ = 0.0;
    double momentum_position_ = 0.0;
    double momentum_last_time_ = 0.0;
    QTimer momentum_timer_;
    QElapsedTimer clock_;
};

}  // namespace sorvana::gui
