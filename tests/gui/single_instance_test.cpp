// One window per user: a real second start of the program hands its files to the running window
// (which adds them as a drop would) and ends with status 0; a socket left by a crashed window
// does not stop the next one from listening.
#include "gui/main_window/main_window.h"
#include "gui/main_window/single_instance.h"
#include "gui_test_support.h"

#include <QLocalServer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;

constexpr int WAIT_MS = 20000;

QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }

// The runtime folder of the window and of the second start, private to the test.
class PrivateRuntime {
public:
    PrivateRuntime() : old_(qgetenv("XDG_RUNTIME_DIR")) {
        fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_.path().string()));
    }
    ~PrivateRuntime() { qputenv("XDG_RUNTIME_DIR", old_); }
    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
    QByteArray old_;
};

// Starts the program as a user would, with a private home so that it could never touch ours.
int second_start(const test::TempDir& home, const QStringList& arguments, QString* output) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", qp(home.path()));
    env.insert("XDG_DATA_HOME", qp(home / "data"));
    env.insert("XDG_CONFIG_HOME", qp(home / "config"));
    process.setProcessEnvironment(env);
    process.start(QString::fromUtf8(SORVANA_APP_PATH), arguments);
    // The window's event loop runs meanwhile: it answers the second start.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, WAIT_MS)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

TEST(SingleInstance, ASecondStartHandsItsFilesToTheRunningWindowAndEnds) {
    PrivateRuntime runtime;
    test::WindowFiles files;
    auto window = test::open_window(files);
    SingleInstance instance;
    ASSERT_TRUE(instance.listen());
    instance.serve(*window);
    window->show();

    const fs::path one = files.dir / "Bài một.mp3", folder = files.dir / "Thư mục";
    test::write_file(one, "audio");
    test::write_file(folder / "hai.flac", "audio");
    test::TempDir home;
    QString output;
    EXPECT_EQ(second_start(home, {qp(one), qp(folder)}, &output), 0) << output.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe(window).tracks().size() == 2; }, WAIT_MS));
    EXPECT_TRUE(probe(window).tracks().contains(qp(one)));
    EXPECT_TRUE(probe(window).tracks().contains(qp(folder / "hai.flac")));
    EXPECT_FALSE(fs::exists(home / "data")) << "the second start wrote no history";

    // Without files it only brings the window forward.
    EXPECT_EQ(second_start(home, {}, &output), 0) << output.toStdString();
    EXPECT_EQ(probe(window).tracks().size(), 2u);
    test::expect_consistent(*window);
}

TEST(SingleInstance, ASocketLeftByACrashedWindowIsTakenOver) {
    PrivateRuntime runtime;
    test::styled_app();
    test::write_file(SingleInstance::server_name().toStdString(), "");  // no one listens there
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    SingleInstance second;
    EXPECT_FALSE(second.listen()) << "one window listens";
}

}  // namespace
}  // namespace sorvana::gui
