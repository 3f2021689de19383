// Showing a track in the file manager: on a private session bus, a stand-in file manager that
// offers FileManager1 receives ShowItems with the file's URL; without one the folder handler
// (a stand-in xdg-open on PATH) gets the folder. Driven through the window's command.
#include "core/history/history.h"
#include "gui/main_window/main_window.h"
#include "gui/platform/file_manager.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;

QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }

// A session bus of the test's own, stopped with the object.
struct PrivateBus {
    QProcess daemon;
    QString address;
    PrivateBus() {
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!daemon.waitForStarted(5000)) return;
        while (address.isEmpty() && daemon.waitForReadyRead(5000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

// Answers ShowItems as a file manager would, remembering what it was asked to show.
class StandInFileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
                              "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems")) return false;
        shown << message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
};

TEST(FileManager, ShowItemsWhenOfferedElseTheFolderIsOpened) {
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "no dbus-daemon could start here";
    // Before the window's first use of the session bus, which then is this private one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    test::FakeProgram xdg_open("xdg-open");

    test::WindowFiles files;
    const fs::path track = files.dir / "Thư mục có dấu" / "Bài hát (bản 2).mp3";
    core::save_history(files.history(), {test::make_record(track, 1.7e9), test::make_record(files.dir / "gone.mp3", 1.6e9, "8A", false)});
    auto window = test::open_window(files);
    EXPECT_EQ(explorer_select_command(qp(track)).program, QStringLiteral("xdg-open"));
    EXPECT_EQ(explorer_select_command(qp(track)).arguments, QStringList{qp(track.parent_path())});

    // No file manager on the bus: the call fails and the folder is opened instead.
    probe(window).table()->selectRow(0);
    window->open_selected_folder();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !xdg_open.arguments().isEmpty(); }, 15000));
    EXPECT_EQ(xdg_open.arguments(), QStringList{qp(track.parent_path())});

    // A file manager offering FileManager1: it is asked to show the file itself.
    StandInFileManager file_manager;
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("stand-in file manager"));
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &file_manager));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    window->open_selected_folder();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !file_manager.shown.isEmpty(); }, 15000));
    EXPECT_EQ(file_manager.shown, QStringList{QUrl::fromLocalFile(qp(track)).toString()});
    EXPECT_EQ(xdg_open.arguments().size(), 1) << "the folder handler is not started again";

    // A file that is gone is said so, and nothing is started.
    probe(window).table()->selectRow(1);
    test::ModalAnswerer answer;
    window->open_selected_folder();
    EXPECT_EQ(answer.seen(), QStringList{QString::fromUtf8("Không tìm thấy file: ") + qp(files.dir / "gone.mp3")});
    connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in file manager"));
}

}  // namespace
}  // namespace sorvana::gui
