// One window per user: the first start listens on a local socket in the user's runtime folder;
// a later start (with or without files) hands its paths to that window, which adds them as a
// drop would and comes to the front, and the later start ends. So only one process writes the
// history and the settings. GUI thread.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <functional>

namespace sorvana::gui {

class MainWindow;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // "<runtime folder>/sorvana-<user>": the socket of this user's window.
    static QString server_name();
    // Hands the paths (made absolute) to the running window of this user; true when one took them.
    static bool hand_over(const QStringList& paths);
    // The first start: true when this process now listens (a stale socket of a crashed window is
    // replaced); false when another window listens already.
    bool listen();
    // Paths handed over reach `window` (paths that came before it are delivered at once).
    void serve(MainWindow& window);

private:
    void read_request(class QLocalSocket* socket);
    void deliver(const QStringList& paths);

    QLocalServer server_;
    std::function<void(const QStringList&)> receiver_;
    std::vector<QStringList> waiting_;
    bool raise_waiting_ = false;
};

// Shows the window in front of the others (restored when minimised).
void bring_to_front(QWidget& window);

}  // namespace sorvana::gui
