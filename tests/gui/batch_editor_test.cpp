// The batch dialogs offscreen: tick rules and what they write on every container (read back
// independently), the cover rules of the batch form, the rename rule inputs, spec() and the
// Before → After preview text.
#include "core/metadata/batch_rename.h"
#include "core/metadata/editable.h"
#include "core/metadata/metadata_fixtures.h"
#include "gui/dialogs/batch_editor.h"
#include "gui/dialogs/cover_image.h"
#include "gui_test_support.h"
#include "gui/gui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Values = std::vector<std::string>;
using Changes = std::vector<std::pair<std::string, std::string>>;

QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }

QPushButton* button_with_text(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

void type_into(QWidget* editor, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(text);
    if (auto* multi = qobject_cast<QTextEdit*>(editor)) multi->setPlainText(text);
}

class BatchTagDialogTest : public ::testing::Test {
protected:
    void SetUp() override { test::gui_app(); }
    TempDir dir;
};

TEST_F(BatchTagDialogTest, FullAndCoverOnlyForms) {
    BatchTagDialog full(12, {false, 126.0, "", 8, QStringLiteral("Comment")});
    EXPECT_EQ(full.windowTitle(), QStringLiteral("Sửa TAG hàng loạt"));
    // At least the given sizes; more when the style's paddings need it, never squeezed editors.
    EXPECT_TRUE(full.minimumSize().width() >= 680 && full.minimumSize().height() >= 520);
    EXPECT_TRUE(full.size().width() >= 760 && full.size().height() >= 580);
    EXPECT_GE(full.minimumSize().height(), full.layout()->minimumSize().height());
    EXPECT_EQ(full.findChild<QLabel*>("title")->text(), QStringLiteral("Đã chọn: 12 tracks"));
    for (const char* name : {"title", "artist", "album", "genre", "year", "comment", "bpm", "key", "energy"}) {
        ASSERT_NE(full.tick(name), nullptr) << name;
        EXPECT_FALSE(full.tick(name)->isChecked()) << name;
    }
    EXPECT_EQ(full.tick("title")->text(), QStringLiteral("Title"));
    EXPECT_EQ(full.tick("key")->text(), QStringLiteral("Camelot / Key"));
    EXPECT_EQ(static_cast<QLineEdit*>(full.editor("year"))->placeholderText(),
              QStringLiteral("Để trống nếu muốn xóa trường này"));
    EXPECT_EQ(static_cast<QTextEdit*>(full.editor("comment"))->placeholderText(),
              QStringLiteral("Để trống nếu muốn xóa Comment"));
    EXPECT_DOUBLE_EQ(static_cast<QDoubleSpinBox*>(full.editor("bpm"))->value(), 126.0);
    EXPECT_EQ(static_cast<QComboBox*>(full.editor("key"))->currentText(), QStringLiteral("8A"));
    EXPECT_EQ(static_cast<QSpinBox*>(full.editor("energy"))->value(), 8);
    auto* apply = button_with_text(&full, QStringLiteral("Apply to 12 tracks"));
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->objectName(), QStringLiteral("primary"));
    EXPECT_EQ(full.cover_preview()->text(), QStringLiteral("CHƯA CHỌN COVER\nJPG · PNG"));
    EXPECT_EQ(full.cover_preview()->size(), QSize(150, 150));
    bool note_found = false;
    for (auto* label : full.findChildren<QLabel*>("muted"))
        note_found |= label->text() == QStringLiteral("Chỉ trường được tick mới đổi. Energy sẽ ghi vào: Comment. Đổi vị "
                                                      "trí tại mục NƠI GHI ENERGY ở thanh bên.");
    EXPECT_TRUE(note_found);
    EXPECT_TRUE(full.changes().empty());
    EXPECT_TRUE(full.analysis_changes().empty());

    BatchTagDialog::Options cover_options;
    cover_options.cover_only = true;
    BatchTagDialog cover(3, cover_options);
    EXPECT_EQ(cover.windowTitle(), QStringLiteral("Thay Cover hàng loạt"));
    EXPECT_TRUE(cover.minimumSize().width() >= 680 && cover.minimumSize().height() >= 360);
    EXPECT_TRUE(cover.size().width() >= 760 && cover.size().height() >= 400);
    EXPECT_EQ(cover.tick("title"), nullptr);
    EXPECT_TRUE(cover.findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(cover.findChildren<QLabel*>("muted").at(0)->text(),
              QStringLiteral("Ảnh mới sẽ được ghi vào toàn bộ track; không encode lại audio."));
    // Accepting without choosing or removing a cover changes nothing.
    QTest::mouseClick(button_with_text(&cover, QStringLiteral("Apply to 3 tracks")), Qt::LeftButton);
    EXPECT_FALSE(cover.cover_changed());
    EXPECT_EQ(cover.cover_change(), core::CoverChange::unchanged());
}

TEST_F(BatchTagDialogTest, TickRules) {
    BatchTagDialog dialog(2, {});
    struct Case {
        std::vector<std::pair<std::string, QString>> ticked;  // field → typed text
        std::vector<std::string> typed_unticked;
        Changes expected;
    };
    const Case cases[] = {
        {{}, {"title", "artist"}, {}},
        {{{"title", ""}}, {}, {{"title", ""}}},                                    // blank ticked: delete
        {{{"artist", "  Ca sĩ  "}}, {"title"}, {{"artist", "Ca sĩ"}}},             // trimmed, unticked ignored
        {{{"comment", "\n Dòng 1\nDòng 2 \n\n"}, {"year", "2025"}, {"title", "T"}},  // returned in field order
         {},
         {{"title", "T"}, {"year", "2025"}, {"comment", "Dòng 1\nDòng 2"}}},
    };
    for (const auto& c : cases) {
        for (const auto field : core::EDITABLE_METADATA_FIELDS) {
            dialog.tick(field)->setChecked(false);
            type_into(dialog.editor(field), {});
        }
        for (const auto& [field, text] : c.ticked) {
            dialog.tick(field)->setChecked(true);
            type_into(dialog.editor(field), text);
        }
        for (const auto& field : c.typed_unticked) type_into(dialog.editor(field), QStringLiteral("ignored"));
        EXPECT_EQ(dialog.changes(), c.expected);
    }

    dialog.tick("energy")->setChecked(true);
    static_cast<QSpinBox*>(dialog.editor("energy"))->setValue(9);
    EXPECT_EQ(dialog.analysis_changes(), (BatchAnalysisChanges{std::nullopt, std::nullopt, 9}));
    dialog.tick("bpm")->setChecked(true);
    dialog.tick("key")->setChecked(true);
    static_cast<QComboBox*>(dialog.editor("key"))->setCurrentText(QStringLiteral("3B"));
    EXPECT_EQ(dialog.analysis_changes(), (BatchAnalysisChanges{120.0, std::string("3B"), 9}));
}

TEST_F(BatchTagDialogTest, CoverChoices) {
    BatchTagDialog dialog(4, {});
    const auto write = [&](const std::string& name, const std::string& bytes) {
        test::write_file(dir / name, bytes);
        return qp(dir / name);
    };
    // A GIF is ignored silently even though Qt could read it; the preview stays as it was.
    EXPECT_FALSE(dialog.take_cover_file(write("cover.gif", "GIF89a")));
    EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("CHƯA CHỌN COVER\nJPG · PNG"));
    EXPECT_FALSE(dialog.cover_changed());

    ASSERT_TRUE(dialog.take_cover_file(write("cover.PNG", test::png_cover())));
    EXPECT_EQ(dialog.cover_mime(), "image/png");
    EXPECT_EQ(dialog.cover_change(), core::CoverChange::replaced(test::png_cover(), "image/png"));
    EXPECT_FALSE(dialog.cover_preview()->pixmap().isNull());

    // Refused images show why in the preview and keep the image chosen before.
    std::string too_big = test::jpeg_cover();
    too_big.resize(MAX_COVER_BYTES + 1, '\0');
    EXPECT_FALSE(dialog.take_cover_file(write("huge.jpg", too_big)));
    EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("ẢNH QUÁ LỚN\nTối đa 15 MB"));
    EXPECT_FALSE(dialog.take_cover_file(write("broken.jpeg", "not a picture")));
    EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("ẢNH KHÔNG HỢP LỆ"));
    EXPECT_EQ(dialog.cover_data(), test::png_cover());

    // A PNG named .jpg is labelled by what it is.
    ASSERT_TRUE(dialog.take_cover_file(write("misnamed.jpg", test::png_cover())));
    EXPECT_EQ(dialog.cover_mime(), "image/png");

    QTest::mouseClick(button_with_text(&dialog, QStringLiteral("Xóa cover")), Qt::LeftButton);
    EXPECT_TRUE(dialog.cover_changed());
    EXPECT_FALSE(dialog.cover_data().has_value());
    EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("SẼ XÓA COVER"));
    EXPECT_TRUE(dialog.cover_preview()->pixmap().isNull());
    EXPECT_EQ(dialog.cover_change(), core::CoverChange::removed());
}

// What the window writes from an accepted dialog, on every container: ticked fields set or
// deleted, unticked ones kept, the cover replaced; read back independently.
class BatchTagDialogWrite : public ::testing::TestWithParam<std::string> {};

TEST_P(BatchTagDialogWrite, TickedFieldsAndCoverReadBackIndependently) {
    test::gui_app();
    TempDir dir;
    const std::string kind = GetParam();
    const auto file = test::copy_fixture(kind, dir, "Nhạc hàng loạt" + test::fixture(kind).extension().string());
    core::EditableMetadata before;
    before.title = "Giữ tên";
    before.artist = "Cũ";
    before.album = "Album cũ";
    before.genre = "Pop";
    core::write_editable_metadata(file, before);

    BatchTagDialog dialog(1, {});
    dialog.tick("artist")->setChecked(true);
    type_into(dialog.editor("artist"), QStringLiteral(" Nghệ sĩ mới "));
    dialog.tick("album")->setChecked(true);  // blank: deleted
    type_into(dialog.editor("title"), QStringLiteral("not ticked"));
    test::write_file(dir / "bìa.jpg", test::jpeg_cover());
    ASSERT_TRUE(dialog.take_cover_file(qp(dir / "bìa.jpg")));

    const auto changes = dialog.changes();
    core::write_metadata_patch(file, {changes.begin(), changes.end()}, dialog.cover_change());
    auto view = test::editable_view(test::independent_tags(file));
    EXPECT_EQ(view["title"], Values{"Giữ tên"});
    EXPECT_EQ(view["artist"], Values{"Nghệ sĩ mới"});
    EXPECT_EQ(view["album"], Values{});
    EXPECT_EQ(view["genre"], Values{"Pop"});
    EXPECT_EQ(view["cover"], Values{"image/jpeg " + test::md5_hex(test::jpeg_cover())});
}

INSTANTIATE_TEST_SUITE_P(AllContainers, BatchTagDialogWrite, ::testing::ValuesIn(test::all_extensions()));

TEST(BatchRenameDialogTest, RuleInputsAndSpec) {
    test::gui_app();
    BatchRenameDialog dialog(7);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Đổi tên hàng loạt"));
    EXPECT_EQ(dialog.minimumWidth(), 620);
    EXPECT_EQ(dialog.findChild<QLabel*>("title")->text(), QStringLiteral("Đã chọn: 7 tracks"));
    EXPECT_EQ(button_with_text(&dialog, QStringLiteral("Xem preview Before → After"))->objectName(),
              QStringLiteral("primary"));
    EXPECT_EQ(dialog.mode_input()->currentText(), QStringLiteral("Prefix"));
    EXPECT_EQ(dialog.template_input()->text(), QStringLiteral("{artist} - {title}"));
    EXPECT_EQ(dialog.number_width_input()->value(), 3);
    EXPECT_EQ(dialog.suffix_input()->placeholderText(), QStringLiteral(" - SORVANA hoặc {filename} - SORVANA"));
    EXPECT_EQ(dialog.key_format_input()->currentData().toString(), QStringLiteral("camelot"));

    struct Case {
        const char* label;
        std::vector<QWidget*> visible;
    };
    const Case cases[] = {
        {"Prefix", {dialog.prefix_input()}},
        {"Suffix", {dialog.suffix_input()}},
        {"Find & Replace", {dialog.find_input(), dialog.replace_input()}},
        {"Đánh số tự động", {dialog.number_width_input()}},
        {"Template", {dialog.template_input()}},
    };
    const std::vector<QWidget*> inputs = {dialog.prefix_input(),  dialog.suffix_input(),        dialog.find_input(),
                                          dialog.replace_input(), dialog.number_width_input(), dialog.template_input()};
    for (const auto& c : cases) {
        dialog.mode_input()->setCurrentText(QString::fromUtf8(c.label));
        for (auto* input : inputs) {
            const bool expected = std::find(c.visible.begin(), c.visible.end(), input) != c.visible.end();
            EXPECT_EQ(input->isVisible(), expected) << c.label;
        }
        EXPECT_TRUE(dialog.key_format_input()->isVisible());
    }

    dialog.mode_input()->setCurrentText(QStringLiteral("Prefix"));
    dialog.prefix_input()->setText(QStringLiteral("  Promo - "));
    dialog.suffix_input()->setText(QStringLiteral(" (Edit)  "));
    dialog.key_format_input()->setCurrentIndex(1);
    dialog.number_width_input()->setValue(5);
    auto spec = dialog.spec();
    EXPECT_EQ(spec.mode, "prefix");
    EXPECT_EQ(spec.prefix, "  Promo - ");
    EXPECT_EQ(spec.suffix, " (Edit)  ");
    EXPECT_EQ(spec.template_text, "{artist} - {title}");
    EXPECT_EQ(spec.number_width, 5);
    EXPECT_EQ(spec.key_format, core::KeyFormat::Musical);
    dialog.mode_input()->setCurrentText(QStringLiteral("Đánh số tự động"));
    EXPECT_EQ(dialog.spec().mode, "number");
}

TEST(BatchRenamePreview, ThirtyLinesThenTheRest) {
    TempDir dir;
    std::vector<core::TrackResult> tracks;
    for (int i = 1; i <= 31; ++i) {
        const auto file = dir / ("Bài " + std::to_string(i) + ".mp3");
        test::write_file(file, "x");
        tracks.emplace_back(file);
    }
    core::BatchRenameSpec spec;
    spec.mode = "prefix";
    spec.prefix = "DJ - ";
    const auto plan = core::plan_batch_rename(tracks, spec);
    const QStringList lines = batch_rename_preview_text(plan).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2 + 30 + 1);
    EXPECT_EQ(lines[0], QStringLiteral("Before → After · 31 track"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("Bài 1.mp3  →  DJ - Bài 1.mp3"));
    EXPECT_EQ(lines[31], QStringLiteral("Bài 30.mp3  →  DJ - Bài 30.mp3"));
    EXPECT_EQ(lines[32], QStringLiteral("… và 1 file khác"));

    core::BatchRenamePlan thirty(plan.begin(), plan.begin() + 30);
    EXPECT_FALSE(batch_rename_preview_text(thirty).contains(QStringLiteral("file khác")));
}

TEST(BatchRenamePreview, UnsafeTemplatesArePlannedSafely) {
    TempDir dir;
    std::vector<core::TrackResult> tracks;
    for (const char* name : {"a.flac", "b.flac", "c.flac"}) {
        test::write_file(dir / name, name);
        tracks.emplace_back(dir / name);
    }
    struct Case {
        const char* tpl;
        QStringList after;
    };
    const Case cases[] = {
        {"{artist}", {"a.flac", "b.flac", "c.flac"}},                    // empty: the current stem
        {"AC/DC", {"AC_DC.flac", "AC_DC (2).flac", "AC_DC (3).flac"}},   // slash replaced, duplicates numbered
        {"../x", {"_x.flac", "_x (2).flac", "_x (3).flac"}},             // never leaves the folder
        {"{genre} - -", {"a.flac", "b.flac", "c.flac"}},
    };
    for (const auto& c : cases) {
        core::BatchRenameSpec spec;
        spec.template_text = c.tpl;
        const auto plan = core::plan_batch_rename(tracks, spec);
        QStringList after;
        for (const auto& [track, destination] : plan) {
            EXPECT_EQ(destination.parent_path(), dir.path()) << c.tpl;
            after << QString::fromStdString(core::path_text(destination.filename()));
        }
        EXPECT_EQ(after, c.after) << c.tpl;
    }
}

}  // namespace
}  // namespace sorvana::gui
