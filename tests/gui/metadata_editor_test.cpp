// The single-track editor offscreen: fields read from real files, analysis start values and
// inputs, the cover rules (size limit, content type, undecodable and huge images) and values().
#include "core/metadata/editable.h"
#include "gui/dialogs/cover_image.h"
#include "gui/dialogs/metadata_editor.h"
#include "gui_test_support.h"
#include "gui/gui_support.h"
#include "core/metadata/metadata_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }

// Returns the first button below root whose text is exactly equal, or null when there is none;
// callers that click or read it need the label to be present. root still owns the button.
QPushButton* button_with_text(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

// A file of exactly `size` bytes that Qt decodes: the JPEG followed by padding after its end.
std::string padded_jpeg(size_t size) {
    // Padding works because a JPEG decoder stops at the end marker. The size has to be at least
    // the cover's own length, or resize() would cut the image instead of extending it.
    std::string bytes = test::jpeg_cover();
    bytes.resize(size, '\0');
    return bytes;
}

// A PNG of width × height pixels in one grey, a few MB at most: zlib squeezes equal rows.
std::string huge_png(int width, int height) {
    TempDir dir;
    const auto out = dir / "big.png";
    // With -c, sys.argv[0] is "-c", so the output path is argv[1] and the width and height follow.
    // Each row is one filter byte plus three bytes per pixel, 60,001 bytes for a width of 20,000.
    // Rows are fed to one compressor in turn, so the script doesn't hold the 1.2 GB of raw rows.
    const std::string script =
        "import struct,sys,zlib\n"
        "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
        "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
        "c=zlib.compressobj(9); row=b'\\x00'+b'\\x80'*(w*3)\n"
        "data=b''.join(c.compress(row) for _ in range(h))+c.flush()\n"
        "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))"
        "+chunk(b'IDAT',data)+chunk(b'IEND',b''))\n";
    std::string err;
    // An ASSERT needs a void function, so a failing script is recorded here along with its stderr
    // and the function goes on.
    EXPECT_EQ(test::run_program(test::python3_program(), {"-c", script, out.string(), std::to_string(width),
                                                          std::to_string(height)},
                                nullptr, &err),
              0)
        << err;
    return test::read_file(out);
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark for the process: it does not fall
// when memory is freed. A difference of two calls shows how far the peak rose between them, and
// stays 0 while usage is below an earlier peak.
long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Qt needs an application object before the first widget, so SetUp asks for it before a test body
// builds a dialog. Each test gets its own temporary folder.
class TrackMetadataDialogTest : public ::testing::Test {
protected:
    void SetUp() override { test::gui_app(); }
    TempDir dir;
};

TEST_F(TrackMetadataDialogTest, ShowsTheFileTagsAndTheLayout) {
    const auto file = test::copy_fixture("mp3", dir, "Bài hát mới.mp3");
    core::EditableMetadata m;
    m.title = "Một bài hát";
    m.artist = "Nghệ sĩ";
    m.remixer = "Club Mix";
    m.album = "Album";
    m.genre = "House";
    m.comment = "Dòng 1\nDòng 2";
    m.year = "2024";
    m.track_number = "3/12";
    m.cover_data = test::jpeg_cover();
    m.cover_mime = "image/jpeg";
    // Writing through the core writer first makes the dialog read these values from a real file.
    // The last argument corresponds to cover_changed(), as in the write test below; true sends the
    // cover along.
    core::write_editable_metadata(file, m, true);

    TrackMetadataDialog dialog(file, {128.0, "11B", 9, QStringLiteral("Tag ENERGY riêng (khuyên dùng)")});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Chỉnh sửa bài nhạc"));
    // At least the given sizes; more when the style's paddings need it.
    EXPECT_TRUE(dialog.minimumSize().width() >= 760 && dialog.minimumSize().height() >= 590);
    EXPECT_TRUE(dialog.size().width() >= 820 && dialog.size().height() >= 640);
    EXPECT_TRUE(dialog.size().height() >= dialog.layout()->minimumSize().height());
    EXPECT_EQ(dialog.findChild<QLabel*>("title")->text(), QStringLiteral("Bài hát mới.mp3"));
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("THÔNG TIN && ẢNH BÌA"));  // shown with one ampersand
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("BPM · KEY · ENERGY"));
    EXPECT_EQ(dialog.field_editor("title")->text(), QStringLiteral("Một bài hát"));
    EXPECT_EQ(dialog.field_editor("remixer")->placeholderText(), QStringLiteral("Ví dụ: Veltrin Remix"));
    EXPECT_EQ(dialog.field_editor("track_number")->text(), QStringLiteral("3/12"));
    EXPECT_EQ(dialog.field_editor("track_number")->placeholderText(), QStringLiteral("3 hoặc 3/12"));
    EXPECT_EQ(dialog.comment_editor()->toPlainText(), QStringLiteral("Dòng 1\nDòng 2"));
    EXPECT_EQ(dialog.original(), m);
    EXPECT_FALSE(dialog.cover_changed());
    EXPECT_FALSE(dialog.cover_preview()->pixmap().isNull());
    EXPECT_EQ(dialog.cover_preview()->size(), QSize(220, 220));
    EXPECT_NE(button_with_text(&dialog, QStringLiteral("LƯU THAY ĐỔI")), nullptr);
    EXPECT_EQ(button_with_text(&dialog, QStringLiteral("Xóa ảnh"))->objectName(), QStringLiteral("danger"));
    EXPECT_FALSE(dialog.write_analysis_check()->isChecked());
    bool note_found = false;
    for (auto* label : dialog.findChildren<QLabel*>("muted"))
        note_found |= label->text().startsWith(QStringLiteral("Energy hiện đang ghi vào: Tag ENERGY riêng (khuyên dùng). "));
    EXPECT_TRUE(note_found);

    // Unchanged, values() gives back what was read.
    EXPECT_EQ(dialog.values(), m);
}

TEST_F(TrackMetadataDialogTest, AnalysisStartValues) {
    const auto file = test::copy_fixture("flac", dir);
    struct Case {
        std::optional<double> bpm;
        std::string camelot;
        std::optional<int> energy;
        double bpm_shown;
        QString code_shown;
        int energy_shown;
    };
    // The two bad codes end differently: an empty one shows 8A, while "13A" shows 1A. A BPM of 0.0
    // is treated like no BPM and becomes 120, and 300 is held at the upper limit of 260. Without
    // an energy the input starts at 5.
    const Case cases[] = {
        {std::nullopt, "", std::nullopt, 120.0, "8A", 5},  // never analysed
        {0.0, "13A", std::nullopt, 120.0, "1A", 5},         // zero BPM, unknown code
        {128.44, "12B", 10, 128.44, "12B", 10},
        {300.0, "1A", 1, 260.0, "1A", 1},                   // the box keeps its range
    };
    for (const auto& c : cases) {
        TrackMetadataDialog dialog(file, {c.bpm, c.camelot, c.energy, QStringLiteral("Artist")});
        EXPECT_DOUBLE_EQ(dialog.bpm_input()->value(), c.bpm_shown);
        EXPECT_EQ(dialog.bpm_input()->decimals(), 2);
        EXPECT_EQ(dialog.camelot_input()->count(), 24);
        EXPECT_EQ(dialog.camelot_input()->itemText(1), QStringLiteral("1B"));
        EXPECT_EQ(dialog.camelot_input()->currentText(), c.code_shown);
        EXPECT_EQ(dialog.energy_input()->value(), c.energy_shown);
    }
}

TEST_F(TrackMetadataDialogTest, TypedBpmStaysInRange) {
    const auto file = test::copy_fixture("ogg", dir);
    TrackMetadataDialog dialog(file, {128.0, "8A", 7, QStringLiteral("Comment")});
    dialog.show();
    // Typing into the spin box's inner line edit sends each key through the box's own validation,
    // which setValue() would bypass.
    auto* edit = dialog.bpm_input()->findChild<QLineEdit*>();
    // Text that is no number, a number below the range and exponent notation; the checks ask for a
    // value within 40 to 260, not for a certain one.
    for (const char* typed : {"abc", "0", "1e9"}) {
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Enter);
        // Turns text still standing in the editor into a value, so value() reflects what was
        // typed.
        dialog.bpm_input()->interpretText();
        EXPECT_GE(dialog.bpm_input()->value(), 40.0) << typed;
        EXPECT_LE(dialog.bpm_input()->value(), 260.0) << typed;
    }
}

TEST_F(TrackMetadataDialogTest, ValuesAreTrimmedAndBlankFieldsEmpty) {
    const auto file = test::copy_fixture("m4a", dir);
    TrackMetadataDialog dialog(file, {});
    // Only the outer blanks go: "  Tên mới  " becomes "Tên mới" with its inner space kept, and the
    // comment also loses its blank lines at both ends.
    dialog.field_editor("title")->setText(QStringLiteral("  Tên mới  "));
    dialog.field_editor("artist")->clear();
    dialog.comment_editor()->setPlainText(QStringLiteral("\n\n  ghi chú\n\n"));
    const auto v = dialog.values();
    EXPECT_EQ(v.title, "Tên mới");
    EXPECT_EQ(v.artist, "");
    EXPECT_EQ(v.comment, "ghi chú");
    EXPECT_FALSE(v.cover_data.has_value());
}

TEST_F(TrackMetadataDialogTest, CoverChoicesAndTheirMessages) {
    const auto file = test::copy_fixture("wav", dir);
    // Two thirds of a JPEG still begins with a valid signature, so this case is refused only if
    // the image is really decoded.
    const std::string jpeg_cut = test::jpeg_cover().substr(0, test::jpeg_cover().size() * 2 / 3);
    struct Case {
        std::string name;
        std::string bytes;
        QString message;   // empty: accepted
        std::string mime;  // when accepted
    };
    // The MIME type follows the bytes and not the extension: "png named.jpg" gives image/png. The
    // size limit is inclusive, so MAX_COVER_BYTES is accepted and one byte more is refused, though
    // both files decode.
    const Case cases[] = {
        {"ảnh.png", test::png_cover(), "", "image/png"},
        {"png named.jpg", test::png_cover(), "", "image/png"},
        {"jpeg named.png", test::jpeg_cover(), "", "image/jpeg"},
        {"exact.jpg", padded_jpeg(MAX_COVER_BYTES), "", "image/jpeg"},
        {"one more.jpg", padded_jpeg(MAX_COVER_BYTES + 1), "Ảnh quá lớn: Ảnh bìa tối đa 15 MB.", ""},
        {"text.jpg", "not an image at all", "Ảnh không hợp lệ: Hãy chọn file JPG hoặc PNG đọc được.", ""},
        {"cut.jpg", jpeg_cut, "Ảnh không hợp lệ: Hãy chọn file JPG hoặc PNG đọc được.", ""},
    };
    for (const auto& c : cases) {
        TrackMetadataDialog dialog(file, {});
        const auto image = dir / c.name;
        test::write_file(image, c.bytes);
        // Has to exist before take_cover_file(), because a refusal opens a message box that blocks
        // the call until the timer answers it. seen() then holds the title and text joined by ":
        // ", the form used in the table.
        test::ModalAnswerer answer;
        const bool taken = dialog.take_cover_file(qp(image));
        EXPECT_EQ(taken, c.message.isEmpty()) << c.name;
        if (taken) {
            EXPECT_TRUE(answer.seen().isEmpty()) << c.name;
            EXPECT_TRUE(dialog.cover_changed());
            EXPECT_EQ(dialog.cover_data(), c.bytes) << c.name;
            EXPECT_EQ(dialog.cover_mime(), c.mime) << c.name;
            EXPECT_FALSE(dialog.cover_preview()->pixmap().isNull());
        } else {
            EXPECT_EQ(answer.seen(), QStringList{c.message}) << c.name;
            EXPECT_FALSE(dialog.cover_changed()) << c.name;
            EXPECT_FALSE(dialog.cover_data().has_value());
            EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("CHƯA CÓ ẢNH BÌA\nJPG · PNG"));
        }
    }
}

TEST_F(TrackMetadataDialogTest, HugeImageIsDecodedAtPreviewSize) {
    const auto file = test::copy_fixture("mp3", dir);
    const auto image = dir / "poster.png";
    test::write_file(image, huge_png(20000, 20000));
    TrackMetadataDialog dialog(file, {});
    // Taken after the PNG has been made and the dialog built, so their memory is already in the
    // peak. The Python script runs in a process of its own and isn't counted by RUSAGE_SELF.
    const long before = peak_rss_kb();
    ASSERT_TRUE(dialog.take_cover_file(qp(image)));
    // Decoding the whole image would need 1.6 GB; the preview needs a few hundred kB.
    EXPECT_LT(peak_rss_kb() - before, 200 * 1024);
    EXPECT_EQ(dialog.cover_preview()->pixmap().size(), QSize(220, 220));
    EXPECT_EQ(dialog.cover_mime(), "image/png");
}

TEST_F(TrackMetadataDialogTest, RemoveThenChooseAndTheFileDialog) {
    const auto file = test::copy_fixture("opus", dir, "Bản nhạc.opus");
    core::EditableMetadata m;
    m.cover_data = test::png_cover();
    m.cover_mime = "image/png";
    core::write_editable_metadata(file, m, true);
    TrackMetadataDialog dialog(file, {});
    dialog.show();
    EXPECT_EQ(dialog.cover_data(), test::png_cover());

    QTest::mouseClick(button_with_text(&dialog, QStringLiteral("Xóa ảnh")), Qt::LeftButton);
    // Removal counts as a change without data. Without the flag, values() would look the same as
    // for a track that had no cover.
    EXPECT_TRUE(dialog.cover_changed());
    EXPECT_FALSE(dialog.cover_data().has_value());
    EXPECT_EQ(dialog.cover_mime(), "");
    EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("CHƯA CÓ ẢNH BÌA\nJPG · PNG"));

    // "＋ Chọn ảnh" opens a file dialog in the track's folder; the user picks an image there.
    const auto image = dir / "bìa.jpg";
    test::write_file(image, test::jpeg_cover());
    QString title, folder, filter;
    // The handler runs from the timer while the click below is still blocked by the file dialog,
    // so it stores what it sees in the outer variables for checking afterwards.
    test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
        auto* files = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(files, nullptr);
        title = files->windowTitle();
        folder = files->directory().absolutePath();
        filter = files->nameFilters().join(";;");
        files->selectFile(qp(image));
        // QFileDialog::accept() is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(files, "accept");
    });
    QTest::mouseClick(button_with_text(&dialog, QStringLiteral("＋ Chọn ảnh")), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Chọn ảnh bìa"));
    EXPECT_EQ(folder, qp(dir.path()));
    EXPECT_EQ(filter, QStringLiteral("Ảnh (*.jpg *.jpeg *.png)"));
    EXPECT_TRUE(dialog.cover_changed());
    EXPECT_EQ(dialog.cover_data(), test::jpeg_cover());
    EXPECT_EQ(dialog.cover_mime(), "image/jpeg");
    EXPECT_FALSE(dialog.cover_preview()->pixmap().isNull());
}

TEST_F(TrackMetadataDialogTest, UnreadableFileRaisesAndDamagedCoverShowsAMessage) {
    const auto text = dir / "không phải nhạc.xyz";
    test::write_file(text, "plain text");
    // The constructor reads the tags, so an unsupported file throws before there is a dialog to
    // show; the message names the extension.
    EXPECT_EQ(test::user_error([&] { TrackMetadataDialog dialog(text, {}); }),
              "Không đọc được metadata của .xyz.");

    // A cover stored in the file that Qt cannot decode.
    const auto file = test::copy_fixture("flac", dir);
    core::EditableMetadata m;
    // The length is given outright: three bytes of a JPEG signature plus eight characters make 11.
    // The start looks like a JPEG, yet there is nothing to decode.
    m.cover_data = std::string("\xff\xd8\xff garbage", 11);
    m.cover_mime = "image/jpeg";
    core::write_editable_metadata(file, m, true);
    TrackMetadataDialog dialog(file, {});
    EXPECT_EQ(dialog.cover_preview()->text(), QStringLiteral("KHÔNG ĐỌC ĐƯỢC ẢNH"));
}

// What the window does with an accepted dialog, on every container: the values written with
// the single-track writer read back independently.
class TrackMetadataDialogWrite : public ::testing::TestWithParam<std::string> {};

TEST_P(TrackMetadataDialogWrite, EditedValuesReadBackIndependently) {
    test::gui_app();
    TempDir dir;
    const std::string kind = GetParam();
    const auto file = test::copy_fixture(kind, dir, "Bài số 1" + test::fixture(kind).extension().string());
    TrackMetadataDialog dialog(file, {});
    dialog.field_editor("title")->setText(QStringLiteral(" Tựa mới "));
    dialog.field_editor("artist")->setText(QStringLiteral("Ca sĩ"));
    dialog.comment_editor()->setPlainText(QStringLiteral("Ghi chú\n"));
    const auto image = dir / "cover.png";
    test::write_file(image, test::png_cover());
    ASSERT_TRUE(dialog.take_cover_file(qp(image)));
    // cover_changed() is true here because take_cover_file() accepted an image; it tells the
    // writer to replace the cover.
    core::write_editable_metadata(file, dialog.values(), dialog.cover_changed());

    auto view = test::editable_view(test::independent_tags(file));
    using Values = std::vector<std::string>;
    EXPECT_EQ(view["title"], Values{"Tựa mới"});
    EXPECT_EQ(view["artist"], Values{"Ca sĩ"});
    EXPECT_EQ(view["comment"], Values{"Ghi chú"});
    // A field left blank must come back as no value at all; one empty string would fail here.
    EXPECT_EQ(view["album"], Values{});
    // Type and MD5 together show that the stored picture is the chosen file's bytes unchanged.
    EXPECT_EQ(view["cover"], Values{"image/png " + test::md5_hex(test::png_cover())});
}

INSTANTIATE_TEST_SUITE_P(AllContainers, TrackMetadataDialogWrite, ::testing::ValuesIn(test::all_extensions()));

}  // namespace
}  // namespace sorvana::gui
