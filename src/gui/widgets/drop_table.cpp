/*
 * Tells a click from a sideways pan and hands what is neither to QTableWidget. A plain left press
 * on a table wider than its view saves the selection and the scroll position and becomes a pan
 * candidate; the moves that follow either drop the candidate or turn it into a pan. During a pan,
 * pointer positions are sampled with their times, and the release turns them into a speed for
 * start_momentum. From then on the timer drives momentum_step until the speed fades, an end is
 * reached or cancel_momentum is called, as a new press or wheel turn does.
 */
#include "gui/widgets/drop_table.h"

#include "dsp/rounding.h"
#include "gui/widgets/drop_paths.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace sorvana::gui {

DropTable::DropTable(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Scroll values have to be pixels, since the pan subtracts pointer distances from them
    // directly.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    momentum_timer_.setTimerType(Qt::PreciseTimer);
    momentum_timer_.setInterval(FRAME_INTERVAL);
    connect(&momentum_timer_, &QTimer::timeout, this, &DropTable::momentum_step);
    connect(horizontalScrollBar(), &QScrollBar::sliderPressed, this, &DropTable::cancel_momentum);
    // Actions come from the user working the bar. The setValue calls made by a pan or a glide do
    // not raise them, so a glide does not cancel itself here.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { cancel_momentum(); });
    // monotonic_seconds reads this clock, so it has to run before the first press or glide.
    clock_.start();
}

double DropTable::monotonic_seconds() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

void DropTable::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QTableWidget::dragEnterEvent(event);
}

// Moves are accepted as well as the entry, because the base class judges each one by its own drag
// rules and could refuse the files.
void DropTable::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QTableWidget::dragMoveEvent(event);
}

void DropTable::dropEvent(QDropEvent* event) {
    const QStringList paths = paths_from_drop(event);
    // A drag accepted for its URLs may hold no local file, such as a web link; the base class then
    // decides.
    if (paths.isEmpty()) {
        QTableWidget::dropEvent(event);
        return;
    }
    emit files_dropped(paths);
    event->acceptProposedAction();
}

bool DropTable::overflows_horizontally() const {
    const QScrollBar* bar = horizontalScrollBar();
    return bar->maximum() > bar->minimum();
}

// Only rows selected across all their columns count. Sorted and without duplicates, two results
// can be compared with != to see whether a click changed anything.
std::vector<int> DropTable::selected_rows() const {
    std::vector<int> rows;
    if (selectionModel() == nullptr) return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void DropTable::record_velocity_sample(double x) {
    const double now = monotonic_seconds();
    velocity_samples_.emplace_back(now, x);
    while (velocity_samples_.size() > MAX_VELOCITY_SAMPLES) velocity_samples_.pop_front();
    // Samples older than the window go, but two stay. After holding still for a second, the last
    // move and the release remain with the same x, so the speed is 0 and no glide starts.
    while (velocity_samples_.size() > 2 && velocity_samples_.front().first < now - VELOCITY_WINDOW)
        velocity_samples_.pop_front();
}

// Positive means scrolling right, which is a drag to the left: from x 300 to 230 in 0.1 s gives 70
// / 0.1 = 700 pixels per second. Too few samples or almost no time between them gives 0, which
// avoids dividing by nearly nothing.
double DropTable::release_velocity() const {
    if (velocity_samples_.size() < 2) return 0.0;
    const auto& oldest = velocity_samples_.front();
    const auto& newest = velocity_samples_.back();
    const double elapsed = newest.first - oldest.first;
    if (elapsed <= 0.0001) return 0.0;
    return std::clamp((oldest.second - newest.second) / elapsed, -MAX_VELOCITY, MAX_VELOCITY);
}

void DropTable::mousePressEvent(QMouseEvent* event) {
    cancel_momentum();
    const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl and Shift presses extend the selection, so they are never taken for a pan.
    if (event->button() != Qt::LeftButton || !overflows_horizontally() || modifier) {
        pan_candidate_ = panning_ = candidate_changed_selection_ = false;
        QTableWidget::mousePressEvent(event);
        return;
    }
    pan_candidate_ = true;
    panning_ = false;
    press_x_ = event->position().x();
    press_y_ = event->position().y();
    press_scroll_ = horizontalScrollBar()->value();
    // Saved before the base class handles the press, which is what changes the selection and the
    // current cell.
    selection_rows_before_pan_ = selected_rows();
    current_row_before_pan_ = currentIndex().isValid() ? currentIndex().row() : -1;
    velocity_samples_.clear();
    record_velocity_sample(press_x_);
    // The click selects as usual, but nobody hears of it until we know it is not a pan.
    QItemSelectionModel* model = selectionModel();
    const bool was_blocked = model->blockSignals(true);
    QTableWidget::mousePressEvent(event);
    model->blockSignals(was_blocked);
    // With the model's signals blocked the view was not told of the change, so the repaint is
    // asked for here.
    viewport()->update();
    candidate_changed_selection_ = selected_rows() != selection_rows_before_pan_;
}

void DropTable::mouseMoveEvent(QMouseEvent* event) {
    if (!pan_candidate_ || !(event->buttons() & Qt::LeftButton)) {
        QTableWidget::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - press_x_;
    const double dy = event->position().y() - press_y_;
    // A mostly vertical drag goes back to the table: dx 5 and dy 7 qualifies, as 7 > 6. Once
    // panning has begun the direction no longer matters.
    if (!panning_ && std::abs(dy) > 1.2 * std::abs(dx)) {
        pan_candidate_ = false;
        QTableWidget::mouseMoveEvent(event);
        return;
    }
    if (!panning_ && std::abs(dx) >= DRAG_THRESHOLD) {
        panning_ = true;
        // The press has already selected the clicked row, so that is undone as soon as the drag
        // proves to be a pan.
        restore_selection_after_pan();
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (panning_) {
        // Counted from the press, not from the last move, so rounding does not add up: pressed at
        // scroll 200 and dragged 30 to the left gives 230.
        horizontalScrollBar()->setValue(static_cast<int>(dsp::round_to_int(press_scroll_ - dx)));
        record_velocity_sample(event->position().x());
        event->accept();
        return;
    }
    QTableWidget::mouseMoveEvent(event);
}

void DropTable::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_ && event->button() == Qt::LeftButton) {
        record_velocity_sample(event->position().x());
        const double velocity = release_velocity();
        restore_selection_after_pan();
        pan_candidate_ = panning_ = candidate_changed_selection_ = false;
        viewport()->setCursor(overflows_horizontally() ? Qt::OpenHandCursor : Qt::ArrowCursor);
        event->accept();
        start_momentum(velocity);
        return;
    }
    // Read before the flags are cleared: a press that stayed a click and changed the selection
    // still owes the listeners its signal.
    const bool held_back = pan_candidate_ && candidate_changed_selection_;
    pan_candidate_ = panning_ = false;
    QTableWidget::mouseReleaseEvent(event);
    if (held_back) emit itemSelectionChanged();
    candidate_changed_selection_ = false;
}

// The second press of a double click arrives here instead of in mousePressEvent, so the glide and
// the pan state end here too.
void DropTable::mouseDoubleClickEvent(QMouseEvent* event) {
    cancel_momentum();
    pan_candidate_ = panning_ = false;
    QTableWidget::mouseDoubleClickEvent(event);
}

void DropTable::wheelEvent(QWheelEvent* event) {
    cancel_momentum();
    QTableWidget::wheelEvent(event);
}

void DropTable::update_hover_cursor() {
    viewport()->setCursor(overflows_horizontally() ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void DropTable::enterEvent(QEnterEvent* event) {
    if (!panning_) update_hover_cursor();
    QTableWidget::enterEvent(event);
}

void DropTable::leaveEvent(QEvent* event) {
    if (!panning_) viewport()->unsetCursor();
    QTableWidget::leaveEvent(event);
}

void DropTable::focusOutEvent(QFocusEvent* event) {
    cancel_momentum();
    pan_candidate_ = panning_ = false;
    viewport()->unsetCursor();
    QTableWidget::focusOutEvent(event);
}

// Rebuilds the saved rows and current cell with signals blocked, so listeners see no change. Rows
// that no longer exist are skipped.
void DropTable::restore_selection_after_pan() {
    QItemSelectionModel* model = selectionModel();
    const bool was_blocked = model->blockSignals(true);
    model->clearSelection();
    const int rows = rowCount();
    const int columns = columnCount();
    if (columns > 0) {
        QItemSelection selection;
        for (int row : selection_rows_before_pan_) {
            if (row < 0 || row >= rows) continue;
            selection.select(this->model()->index(row, 0), this->model()->index(row, columns - 1));
        }
        model->select(selection, QItemSelectionModel::Select);
        if (current_row_before_pan_ >= 0 && current_row_before_pan_ < rows) {
            const int column = currentIndex().isValid() ? currentIndex().column() : 0;
            // NoUpdate moves the current cell without touching the selection just restored.
            model->setCurrentIndex(this->model()->index(current_row_before_pan_, column), QItemSelectionModel::NoUpdate);
        }
    }
    model->blockSignals(was_blocked);
    viewport()->update();
}

void DropTable::start_momentum(double velocity) {
    if (std::abs(velocity) < VELOCITY_THRESHOLD) {
        cancel_momentum();
        return;
    }
    momentum_velocity_ = std::clamp(velocity, -MAX_VELOCITY, MAX_VELOCITY);
    momentum_position_ = horizontalScrollBar()->value();
    momentum_last_time_ = monotonic_seconds();
    momentum_timer_.start();
    momentum_step();
}

void DropTable::momentum_step() {
    const double now = monotonic_seconds();
    // The limits keep a late timer tick from making the table jump, and give the first step, taken
    // right after the start, at least 1 ms.
    const double elapsed = std::clamp(now - momentum_last_time_, 0.001, 0.05);
    momentum_last_time_ = now;
    QScrollBar* bar = horizontalScrollBar();
    const double proposed = momentum_position_ + momentum_velocity_ * elapsed;
    const double clamped = std::clamp(proposed, static_cast<double>(bar->minimum()), static_cast<double>(bar->maximum()));
    bar->setValue(static_cast<int>(dsp::round_to_int(clamped)));
    // The unrounded position is carried on; at 20 pixels per second a 16 ms frame moves 0.32
    // pixels, which rounding would otherwise lose.
    momentum_position_ = clamped;
    const bool at_end = (bar->value() >= bar->maximum() && momentum_velocity_ > 0) ||
                        (bar->value() <= bar->minimum() && momentum_velocity_ < 0);
    if (clamped != proposed || at_end) {
        cancel_momentum();
        return;
    }
    // Friction follows the time passed, not the number of ticks: 16 ms multiplies the speed by
    // 0.9, 32 ms by 0.81.
    momentum_velocity_ *= std::pow(FRICTION, elapsed * 1000.0 / FRAME_INTERVAL);
    if (std::abs(momentum_velocity_) < STOP_SPEED) cancel_momentum();
}

void DropTable::cancel_momentum() {
    momentum_timer_.stop();
    momentum_velocity_ = 0.0;
}

}  // namespace sorvana::gui
