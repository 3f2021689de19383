// The start-up gate and the update dialogs, offscreen, against the local HTTPS test service:
// each kind of start (no policy, up to date, optional online and offline, forced with and
// without a newer version), downloads that fail, resume, have no size or are closed half-way,
// and services that misbehave. Dialogs are driven as a user would, by clicks on their buttons.
#include "core/base/app_info.h"
#include "core/update/package_checks.h"
#include "gui/dialogs/bootstrap_ui.h"
#include "gui/dialogs/bootstrap_ui_dialogs.h"
#include "gui/dialogs/bootstrap_ui_internal.h"
#include "gui/gui_support.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplashScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace sorvana;
using nlohmann::json;

namespace {
constexpr int WAIT_MS = 60000;  // generous: the machine may be busy

void ensure_app() { test::gui_app(); }  // the process's one application object

// Runs `action` on the first modal dialog of type T that opens (polled from the event loop, so
// it works while exec() runs); `seen` counts the dialogs handled.
template <typename T>
void when_modal(std::function<void(T*)> action, int* seen = nullptr) {
    // The watcher must be armed before the call that opens the dialog, because that call does not
    // return until the dialog closes. It handles one dialog and then retires, so a test that
    // expects another dialog arms another watcher.
    auto* timer = new QTimer;
    timer->setInterval(20);
    // The action and the counter pointer are captured by value, so they outlive this function's
    // parameters. Whatever the action itself captures by reference, and the counter it points to,
    // must live until the dialog has been handled.
    QObject::connect(timer, &QTimer::timeout, [timer, action, seen] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopping comes before the action, since a click there can run further events and a
            // tick would then handle the same dialog twice. Deletion is deferred because this code
            // is running inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            if (seen) ++*seen;
            action(dialog);
        }
    });
    timer->start();
}

// The match is on the exact visible text, accents and capitals included, and hidden buttons are
// found too, which lets tests assert that a button exists but is not shown. A miss is recorded as
// a test failure and gives nullptr.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// A missing label yields a placeholder text, so a comparison fails with a readable value instead
// of dereferencing null.
QString label_text(QWidget* dialog, const char* object_name) {
    auto* label = dialog->findChild<QLabel*>(object_name);
    return label ? label->text() : QString("<no label>");
}

std::string status_of(gui::UpdateDialog* dialog) { return label_text(dialog, "updateStatus").toStdString(); }

// Member order matters: the server's folder lies inside `dir`, so `dir` has to be constructed
// first, and reverse destruction removes the server before the folder it works in.
struct Gate {
    test::TempDir dir{"sorvana-gate-test-"};
    std::unique_ptr<test::UpdateTestServer> server = std::make_unique<test::UpdateTestServer>(dir / "server");

    // The application object must exist before a test creates its first widget, so tests that use
    // this fixture need no call of their own.
    Gate() { ensure_app(); }

    // The argument names the client's data folder. Two setups with the same name share the stored
    // policy and partial downloads, while a new name behaves like a first start. The key, the CA
    // and the permitted host come from the test server itself, so its answers can pass the
    // client's checks.
    core::UpdateSetup setup(const std::string& data = "data") const {
        return {dir / data, server->base_url(), server->pki().public_key_b64, server->pki().ca_pem,
                {server->official_host()}};
    }
    // The default hash and zero size suit tests that never download. Tests that do must pass the
    // real SHA-256 of the package. The download path has to stay equal to the one `serve`
    // registers.
    nlohmann::ordered_json payload(const std::string& latest, const std::string& minimum, bool mandatory,
                                   const std::string& sha256 = std::string(64, 'a'), int64_t size = 0) const {
        return {{"latest_version", latest},
                {"minimum_supported_version", minimum},
                {"mandatory", mandatory},
                {"download_url", server->url("/pkg/p.zip")},
                {"sha256", sha256},
                {"size", size},
                {"release_notes", {"Nhanh hơn", "Sửa lỗi"}},
                {"policy_expires_at", "2099-01-01T00:00:00Z"}};
    }
    void serve(const nlohmann::ordered_json& payload, const nlohmann::ordered_json& file = nullptr) {
        // The configuration is built afresh on each call. Doubled braces matter here:
        // nlohmann::json turns a list of string-and-value pairs into an object.
        nlohmann::ordered_json config = {{"policy", {{"payload", payload}}}};
        // Without a file description no "files" entry is made, so the policy still names a
        // download path but nothing is registered for it.
        if (!file.is_null()) config["files"] = {{"/pkg/p.zip", file}};
        server->set_config(config);
    }
    // A Windows package (the update platform of every system but macOS) of a little over 2 MiB.
    std::pair<std::filesystem::path, std::string> package() const {
        const auto exe = dir / "exe.bin";
        // That is 2,097,929 bytes, so the package reaches well past the 1,572,864-byte point where
        // later tests cut or stall the transfer.
        test::write_file(exe, test::pseudo_random_bytes(2 * 1048576 + 777, 5));
        const auto zip = dir / "p.zip";
        // The explicit `json::array` keeps the list of one entry an array; plain braces could be
        // read as something else.
        test::make_zip(zip, json::array({{{"name", "SORVANA.exe"}, {"file", exe.string()}, {"stored", true}}}));
        // The hash is taken from the finished archive, not from the executable in it, because the
        // archive is what the client downloads and verifies.
        return {zip, core::file_sha256(zip)};
    }
    // The version is fixed in the name, so this path fits only policies whose latest version is
    // 2.6.0.
    std::filesystem::path part(const std::string& data = "data") const {
        return dir / data / "updates" / "SORVANA-2.6.0.zip.part";
    }
};
}  // namespace

TEST(BootstrapUi, HumanSizeTable) {
    // The pairs sit on the unit boundaries: 1023 stays in bytes and 1024 becomes 1.0 KB. 83886080
    // is 80 * 1024 * 1024. The last large value is 5120 * 1024^3 and shows that GB is the highest
    // unit, as it does not turn into 5.0 TB.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0.0 B"},       {1023, "1023.0 B"},        {1024, "1.0 KB"},
        {1536, "1.5 KB"},   {83886080, "80.0 MB"},     {5497558138880.0, "5120.0 GB"},
        {1280, "1.2 KB"},   {1331.2, "1.3 KB"},  // 1.25 exactly goes to the even neighbour
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(gui::detail::human_size(bytes).toStdString(), text) << bytes;
}

TEST(BootstrapUi, StartsWithoutDialogsWhenNothingIsOffered) {
    Gate g;
    // Up to date.
    g.serve(g.payload("2.5.1", "2.0", false));
    // The guard is a temporary, yet the returned context stays usable after it is gone. A null
    // result would mean that the program must not start.
    auto context = gui::BootstrapGuard(g.setup()).run();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update.message, "Ứng dụng đã mới nhất.");
    EXPECT_TRUE(context->update.allowed);

    // An optional update known only from the cached policy is not offered.
    g.serve(g.payload("2.6.0", "2.0", false));
    // One guard and one data folder serve both runs below: the online run stores the policy that
    // the offline run then reads. A folder of its own keeps the earlier up-to-date policy out of
    // the picture.
    gui::BootstrapGuard cached(g.setup("cached"));
    int dialogs = 0;
    when_modal<gui::UpdateDialog>([](gui::UpdateDialog* d) { d->reject(); }, &dialogs);
    ASSERT_TRUE(cached.run());
    EXPECT_EQ(dialogs, 1);  // online: offered
    // From here on only the cached policy can answer, so the second run reports the update as
    // available and offline. The watcher has already been used up by the first dialog, so nothing
    // stands ready to dismiss another.
    g.server->stop();
    context = cached.run();
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->update.offline);
    EXPECT_TRUE(context->update.update_available);
    EXPECT_EQ(context->update.message, "Có bản cập nhật mới.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // First start without network: the window opens; the about dialog says why nothing is known.
    context = gui::BootstrapGuard(g.setup("fresh")).run();
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->update.force_update);
    // The dialog is never shown; its summary is built from the context alone.
    gui::SecurityDialog about(context, nullptr);
    EXPECT_EQ(about.summary_text().toStdString(),
              "SORVANA v" + core::app_display_version() + "\n\nApp Version:  " + core::APP_VERSION +
                  "\nUpdate:  Chưa thể kiểm tra cập nhật: Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.");
}

TEST(BootstrapUi, OptionalUpdateDialogCanBePutOff) {
    Gate g;
    g.serve(g.payload("2.6.0", "2.0", false));
    // The expectations below run inside the dialog's event loop. Without this flag the test would
    // also pass if no dialog had opened.
    bool checked = false;
    when_modal<gui::UpdateDialog>([&](gui::UpdateDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "SORVANA — Update");
        EXPECT_EQ(label_text(d, "title"), "UPDATE AVAILABLE");
        // Both ways out exist as buttons in either form of the dialog, and only their visibility
        // differs, hence checks on `isVisible` and not on presence.
        EXPECT_TRUE(button(d, "Để sau")->isVisible());
        EXPECT_FALSE(button(d, "Thoát")->isVisible());
        EXPECT_EQ(d->findChild<QTextEdit*>("releaseNotes")->toPlainText().toStdString(), "• Nhanh hơn\n• Sửa lỗi");
        EXPECT_FALSE(d->findChild<QProgressBar*>()->isVisible());
        checked = true;
        // The click comes last because it closes the dialog that the checks above inspect.
        QTest::mouseClick(button(d, "Để sau"), Qt::LeftButton);
    });
    auto context = gui::BootstrapGuard(g.setup()).run();
    EXPECT_TRUE(checked);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update.message, "Có bản cập nhật mới.");
}

TEST(BootstrapUi, ForcedUpdateRefusedEndsTheProgram) {
    Gate g;
    // The minimum of 2.0 is met here, so it is the mandatory flag alone that forces the update.
    g.serve(g.payload("2.6.0", "2.0", true));
    bool checked = false;
    when_modal<gui::UpdateDialog>([&](gui::UpdateDialog* d) {
        EXPECT_EQ(label_text(d, "title"), "UPDATE REQUIRED");
        EXPECT_TRUE(button(d, "Thoát")->isVisible());
        EXPECT_FALSE(button(d, "Để sau")->isVisible());
        EXPECT_TRUE(button(d, "CẬP NHẬT NGAY")->isVisible());
        checked = true;
        QTest::mouseClick(button(d, "Thoát"), Qt::LeftButton);
    });
    // A null context is how the guard tells its caller to end the program.
    EXPECT_EQ(gui::BootstrapGuard(g.setup()).run(), nullptr);
    EXPECT_TRUE(checked);
}

TEST(BootstrapUi, BelowTheMinimumWithoutANewerVersionBlocksUntilRetryOrExit) {
    Gate g;
    // The required minimum, 2.6, lies above the newest version on offer, 2.5.1, so updating could
    // not help. That selects the retry dialog instead of the update dialog.
    g.serve(g.payload("2.5.1", "2.6", false));
    // THỬ LẠI checks again; meanwhile the service has been fixed.
    when_modal<gui::BlockingRetryDialog>([&](gui::BlockingRetryDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "Không thể kiểm tra cập nhật");
        EXPECT_EQ(label_text(d, "title").toStdString(), "KHÔNG THỂ KIỂM TRA CẬP NHẬT");
        // The policy is replaced before the click, so the new check, made within the same `run()`,
        // already meets the corrected answer.
        g.serve(g.payload("2.5.1", "2.0", false));
        QTest::mouseClick(button(d, "THỬ LẠI"), Qt::LeftButton);
    });
    auto context = gui::BootstrapGuard(g.setup()).run();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update.message, "Ứng dụng đã mới nhất.");

    g.serve(g.payload("2.5.1", "2.6", false));
    int retries = 0;
    when_modal<gui::BlockingRetryDialog>([&](gui::BlockingRetryDialog* d) { QTest::mouseClick(button(d, "Thoát"), Qt::LeftButton); },
                                         &retries);
    // Leaving the retry dialog gives the same null result as refusing a forced update. The count
    // then proves that the dialog really appeared.
    EXPECT_EQ(gui::BootstrapGuard(g.setup()).run(), nullptr);
    EXPECT_EQ(retries, 1);
}

TEST(BootstrapUi, DownloadFailsThenResumesAndTheLinuxHandOffSaysWhy) {
    Gate g;
    const auto [zip, sha] = g.package();
    // The true size goes into the policy so that the progress bar has a total to work with.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(zip));
    // The connection drops after 1.5 MiB.
    g.serve(g.payload("2.6.0", "2.0", true, sha, size), {{"file", zip.string()}, {"drop_after", 1572864}});
    // The dialog works on the guard's service, so the guard is declared first and outlives it.
    gui::BootstrapGuard guard(g.setup());
    // Calling the check directly, without `run()`, leaves the dialog to the test, which shows it
    // without `exec()` and can look at it between the stages of a download.
    const auto decision = guard.service().check_startup();
    ASSERT_TRUE(decision.manifest);
    gui::UpdateDialog dialog(guard.service(), decision);
    dialog.show();
    auto* update = button(&dialog, "CẬP NHẬT NGAY");
    auto* bar = dialog.findChild<QProgressBar*>();
    // The click only starts the download and returns, so the busy state can be checked at once.
    // The button being enabled again is the sign that the attempt has ended, whether it succeeded
    // or not.
    QTest::mouseClick(update, Qt::LeftButton);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(status_of(&dialog), "Đang tải và xác minh gói cập nhật…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isEnabled(); }, WAIT_MS));
    EXPECT_EQ(status_of(&dialog),
              "Không thể cập nhật SORVANA.\nTải bản cập nhật thất bại; dữ liệu đã tải được giữ lại để tiếp tục.");
    EXPECT_FALSE(button(&dialog, "Để sau")->isVisible());  // forced form: still no way to put it off
    // The percentage is truncated, not rounded: 1572864 * 100 divided by slightly more than
    // 2,097,929 is just under 75 and gives 74.
    EXPECT_EQ(bar->value(), static_cast<int>(1572864 * 100 / size));
    // Each byte received before the drop must be on disk, since the resumed request starts at this
    // length.
    EXPECT_EQ(std::filesystem::file_size(g.part()), 1572864u);

    // Fixed service: the next attempt resumes, verifies and stages; Linux has no installer step.
    g.serve(g.payload("2.6.0", "2.0", true, sha, size), {{"file", zip.string()}});
    // The same dialog is reused, so this also shows that a failed attempt leaves it ready for
    // another.
    QTest::mouseClick(update, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isEnabled(); }, WAIT_MS));
    // Range offsets count from zero, so with 1,572,864 bytes stored the first missing byte is
    // number 1572864. The open end asks for all the rest.
    EXPECT_EQ(g.server->requests().back()["headers"]["range"], "bytes=1572864-");
    EXPECT_EQ(bar->value(), 100);
    // `rfind` with position 0 tests for a prefix, leaving the remainder of the message free to
    // change.
    EXPECT_EQ(status_of(&dialog).rfind("Không thể cập nhật SORVANA.\nBản SORVANA cho Linux không tự cài đặt", 0), 0u)
        << status_of(&dialog);
    EXPECT_TRUE(dialog.isVisible());  // stays open
    // The unpacked program shows that verification and staging were finished before the hand-off
    // was refused.
    EXPECT_TRUE(std::filesystem::exists(g.dir / "data" / "updates" / "stage-2.6.0" / "SORVANA.exe"));
}

TEST(BootstrapUi, AManifestWithoutASizeCountsBytesOnly) {
    Gate g;
    const auto [zip, sha] = g.package();
    g.serve(g.payload("2.6.0", "2.0", false, sha, 0), {{"file", zip.string()}});
    gui::BootstrapGuard guard(g.setup());
    const auto decision = guard.service().check_startup();
    gui::UpdateDialog dialog(guard.service(), decision);
    dialog.show();
    QTest::mouseClick(button(&dialog, "CẬP NHẬT NGAY"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(&dialog, "CẬP NHẬT NGAY")->isEnabled(); }, WAIT_MS));
    // With no total there is no percentage to compute, so the bar stays at 0 although the whole
    // file has arrived.
    EXPECT_EQ(dialog.findChild<QProgressBar*>()->value(), 0);
    const std::string detail = label_text(&dialog, "muted").toStdString();
    // Only the start of the text is compared, here "2.0 MB / 0.0 B · ", because the part after it
    // is not fixed.
    EXPECT_EQ(detail.find(gui::detail::human_size(static_cast<double>(std::filesystem::file_size(zip))).toStdString() +
                          " / 0.0 B · "),
              0u)
        << detail;
    EXPECT_TRUE(button(&dialog, "Để sau")->isEnabled());  // optional form: enabled again after the failure
}

TEST(BootstrapUi, ClosingDuringADownloadStopsItAndKeepsThePartialFile) {
    Gate g;
    const auto [zip, sha] = g.package();
    const auto size = static_cast<int64_t>(std::filesystem::file_size(zip));
    // The server goes quiet after 1.5 MiB, short of the full size, so the download cannot complete
    // before the window is closed.
    g.serve(g.payload("2.6.0", "2.0", false, sha, size),
            {{"file", zip.string()}, {"stall_after", 1572864}, {"stall_seconds", 60}});
    gui::BootstrapGuard guard(g.setup());
    const auto decision = guard.service().check_startup();
    gui::UpdateDialog dialog(guard.service(), decision);
    // `exec()` blocks, so the click is queued beforehand and delivered once the dialog's event
    // loop runs.
    QTimer::singleShot(0, &dialog, [&] { QTest::mouseClick(button(&dialog, "CẬP NHẬT NGAY"), Qt::LeftButton); });
    // Once the first block has arrived the user closes the window.
    auto* watch = new QTimer(&dialog);
    QObject::connect(watch, &QTimer::timeout, [&] {
        // The detail label is empty until progress is first reported, so any text in it means that
        // data has arrived. The timer stops before closing so that the close is requested once.
        if (!label_text(&dialog, "muted").isEmpty()) {
            watch->stop();
            dialog.close();
        }
    });
    watch->start(20);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));  // not the server's 60 s
    EXPECT_FALSE(dialog.downloading());
    // This is a lower bound, not an exact size, because the amount received by the time of closing
    // depends on timing.
    EXPECT_GE(std::filesystem::file_size(g.part()), 1048576u);
}

TEST(BootstrapUi, MisbehavingServicesNeverBlockTheStart) {
    Gate g;
    const std::string prefix = "Chưa thể kiểm tra cập nhật: Không thể xác minh chính sách cập nhật: ";
    struct Case {
        nlohmann::ordered_json policy;
        std::string message;
    };
    // The first policy would force an update if it were believed, so being allowed to start proves
    // that a bad signature discards it entirely. The second body is 50 << 20, or 52,428,800 bytes.
    const std::vector<Case> cases = {
        {{{"payload", g.payload("2.6.0", "2.0", true)}, {"corrupt_signature", true}}, prefix + "Chữ ký server không hợp lệ."},
        {{{"body", std::string(50 << 20, 'x')}}, prefix + "Server trả về dữ liệu không hợp lệ."},
        {{{"status", 500}, {"body", "<html/>"}, {"content_type", "text/html"}}, prefix + "Server trả về HTTP 500."},
    };
    for (const auto& c : cases) {
        g.server->set_config({{"policy", c.policy}});
        auto context = gui::BootstrapGuard(g.setup()).run();
        ASSERT_TRUE(context);
        EXPECT_EQ(context->update.message, c.message);
        EXPECT_TRUE(context->update.allowed);
    }

    // A damaged state store counts as missing.
    test::write_file(g.dir / "data" / "security" / "update-policy.bin", "garbage");
    g.server->stop();
    auto context = gui::BootstrapGuard(g.setup()).run();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update.message, "Chưa thể kiểm tra cập nhật: Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.");
}

TEST(BootstrapUi, ASlowCheckShowsTheSplashAndEndsAtTheNetworkTimeout) {
    Gate g;
    g.server->set_config({{"policy", {{"stall_seconds", 30}, {"body", "{}"}}}});
    bool splash_seen = false;
    // The splash exists only while `run()` is busy, so a timer looks for it from the event loop
    // and the flag keeps the sighting for afterwards. The guard hands out no pointer to it, hence
    // the search through top-level widgets.
    auto* watch = new QTimer;
    QObject::connect(watch, &QTimer::timeout, [&] {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<QSplashScreen*>(w); s && s->isVisible() && s->message() == "Đang kiểm tra cập nhật…")
                splash_seen = true;
    });
    watch->start(50);
    const auto started = std::chrono::steady_clock::now();
    auto context = gui::BootstrapGuard(g.setup()).run();
    // The timer's callback refers to locals of this test, so it is removed as soon as it is no
    // longer needed.
    delete watch;
    // The ten extra seconds leave room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(core::NETWORK_TIMEOUT_SECONDS + 10));
    EXPECT_TRUE(splash_seen);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update.message, "Chưa thể kiểm tra cập nhật: Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.");
}

TEST(BootstrapUi, AboutDialogChecksAgainOnDemand) {
    Gate g;
    g.serve(g.payload("2.5.1", "2.0", false));
    auto context = gui::BootstrapGuard(g.setup()).run();
    ASSERT_TRUE(context);
    // The dialog and the test share one context, so the results of later checks can be read from
    // `context` without asking the dialog.
    gui::SecurityDialog about(context, nullptr);
    EXPECT_NE(about.summary_text().indexOf("Update:  Ứng dụng đã mới nhất."), -1);

    // A newer optional version: offered; putting it off keeps the application and the new summary.
    g.serve(g.payload("2.6.0", "2.0", false));
    int offered = 0;
    when_modal<gui::UpdateDialog>([](gui::UpdateDialog* d) { QTest::mouseClick(button(d, "Để sau"), Qt::LeftButton); },
                                  &offered);
    // This click returns only after the nested update dialog has been closed, so the count and the
    // messages can be checked straight away.
    QTest::mouseClick(button(&about, "CHECK FOR UPDATES"), Qt::LeftButton);
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(context->update.message, "Có bản cập nhật mới.");
    EXPECT_NE(about.summary_text().indexOf("Update:  Có bản cập nhật mới."), -1);

    // A check that establishes no policy only changes the summary.
    g.server->set_config({{"policy", {{"status", 500}, {"body", "{}"}}}});
    QTest::mouseClick(button(&about, "CHECK FOR UPDATES"), Qt::LeftButton);
    EXPECT_EQ(context->update.message,
              "Chưa thể kiểm tra cập nhật: Không thể xác minh chính sách cập nhật: Server trả về HTTP 500.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Not a check: PNGs of the three dialogs for scripts/dialog-screenshots.sh, written only when
// SORVANA_SCREENSHOT_DIR names a folder.
TEST(BootstrapUi, Screenshots) {
    const QString out = qEnvironmentVariable("SORVANA_SCREENSHOT_DIR");
    // The skip leaves the test at once, so an ordinary run creates no files or widgets here.
    if (out.isEmpty()) GTEST_SKIP() << "SORVANA_SCREENSHOT_DIR not set";
    ensure_app();
    test::TempDir dir("sorvana-shots-");
    // The guard is needed only for the service that the dialogs take. Its hosts use the reserved
    // `.invalid` domain, which never resolves, and no check is started.
    gui::BootstrapGuard guard({dir / "data", "https://api.sorvana.invalid", core::SERVER_PUBLIC_KEY_B64,
                               core::bundled_ca_path(), {"downloads.sorvana.invalid"}});
    core::UpdateManifest manifest;
    manifest.latest_version = "2.6.0";
    manifest.minimum_supported_version = "2.6.0";
    manifest.mandatory = true;
    manifest.size = 83886080;
    manifest.release_notes = {"Phân tích key nhanh hơn gấp đôi", "Sửa lỗi ghi tag cho tệp M4A",
                              "Bánh xe Camelot hiển thị rõ hơn"};
    // The values are positional, so their order must follow the fields of the struct.
    core::UpdateDecision forced{false, true, true, "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.6.0.",
                                manifest, false};
    // The widget is shown and sized, and pending events are processed, before it is grabbed, so
    // that the layout is settled in the picture. Qt takes the image format from the file suffix,
    // and a failed write fails the test.
    auto save = [&](QWidget* w, const char* name) {
        w->show();
        w->adjustSize();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(out + "/" + name));
    };
    gui::UpdateDialog update(guard.service(), forced);
    // No download runs, so its look is set by hand. The figures agree with each other: 12.5 of
    // 80.0 MB is 15.6 percent, cut to 15.
    update.findChild<QProgressBar*>()->show();
    update.findChild<QProgressBar*>()->setValue(15);
    update.findChild<QLabel*>("muted")->setText("12.5 MB / 80.0 MB · 2.1 MB/s");
    update.findChild<QLabel*>("updateStatus")->setText("Đang tải và xác minh gói cập nhật…");
    save(&update, "update-dialog.png");
    gui::BlockingRetryDialog retry("Không thể kiểm tra cập nhật",
                                   "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.5.1.");
    save(&retry, "blocking-retry-dialog.png");
    // The guard owns the service, so the shared pointer gets a deleter that does nothing; the
    // default one would destroy the service a second time. The guard is declared earlier and
    // therefore outlives this context.
    auto context = std::make_shared<gui::SecurityContext>(gui::SecurityContext{
        std::shared_ptr<core::UpdateService>(&guard.service(), [](core::UpdateService*) {}),
        {true, true, false, "Có bản cập nhật mới.", manifest, false}});
    gui::SecurityDialog about(context, nullptr);
    save(&about, "security-dialog.png");
}
