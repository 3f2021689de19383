// Screenshots of the three editing dialogs with the application's style, on a real tagged
// file, for scripts/screenshots.sh: runs only when SORVANA_SCREENSHOT_DIR names a folder.
#include "core/metadata/editable.h"
#include "core/metadata/metadata_fixtures.h"
#include "gui/dialogs/batch_editor.h"
#include "gui/dialogs/metadata_editor.h"
#include "gui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

// Shows the dialog and saves its picture; the suffix of `name` selects the image format. A failed
// ASSERT here ends this helper alone, so the remaining captures are still tried.
void capture(QDialog& dialog, const QString& folder, const QString& name) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Handles events still queued after exposure, so pending layout and paint work is done before
    // the grab.
    QApplication::processEvents();
    ASSERT_TRUE(dialog.grab().save(folder + QLatin1Char('/') + name));
}

TEST(DialogScreenshots, Capture) {
    const QString folder = qEnvironmentVariable("SORVANA_SCREENSHOT_DIR");
    // The check comes before the application and the temporary folder are made, so a normal test
    // run costs nothing here.
    if (folder.isEmpty()) GTEST_SKIP() << "set SORVANA_SCREENSHOT_DIR to write the screenshots";
    // Qt needs the application object before a widget can be built.
    test::styled_app();
    test::TempDir dir;
    const auto file = test::copy_fixture("mp3", dir, "Sơn Tùng M-TP - Lạc Trôi (Extended Mix).mp3");
    core::EditableMetadata m;
    m.title = "Lạc Trôi";
    m.artist = "Sơn Tùng M-TP";
    m.remixer = "Extended Mix";
    m.album = "Lạc Trôi (Single)";
    m.genre = "V-Pop";
    m.year = "2017";
    m.track_number = "1/1";
    m.comment = "Bản phối dùng cho set mở màn.";
    m.cover_data = test::png_cover();
    m.cover_mime = "image/png";
    // The tags go into the file before the first dialog is built, as that dialog is given the path
    // and the analysis values but not `m`.
    core::write_editable_metadata(file, m, true);

    TrackMetadataDialog single(file, {128.0, "8A", 7, QStringLiteral("Tag ENERGY riêng (khuyên dùng)")});
    capture(single, folder, QStringLiteral("dialog-track-metadata.png"));

    BatchTagDialog::Options options;
    options.bpm = 126.0;
    options.camelot = "11B";
    options.energy = 8;
    BatchTagDialog batch(24, options);
    batch.tick("artist")->setChecked(true);
    // `editor()` returns a more general type, and this cast is not checked at run time: the key
    // must be that of a line edit.
    static_cast<QLineEdit*>(batch.editor("artist"))->setText(QStringLiteral("Various Artists"));
    batch.tick("genre")->setChecked(true);
    static_cast<QLineEdit*>(batch.editor("genre"))->setText(QStringLiteral("House"));
    capture(batch, folder, QStringLiteral("dialog-batch-tags.png"));

    BatchTagDialog::Options cover_options;
    cover_options.cover_only = true;
    BatchTagDialog cover(24, cover_options);
    capture(cover, folder, QStringLiteral("dialog-batch-cover.png"));

    BatchRenameDialog rename(24);
    rename.mode_input()->setCurrentText(QStringLiteral("Template"));
    capture(rename, folder, QStringLiteral("dialog-batch-rename.png"));
}

}  // namespace
}  // namespace sorvana::gui
