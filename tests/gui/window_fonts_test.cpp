// Every character of the window's texts has a glyph in the installed fonts: the fonts the set-up
// installs are the ones the package depends on, so an empty box here is an empty box on a
// user's machine.
#include "gui_test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QTableWidget>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>

using namespace sorvana;

namespace {

// The characters of `text` that no font gives a glyph for (glyph 0 is the empty box). Each
// character is laid out alone, so that a missing one is named.
QString missing_characters(const QString& text, const QFont& font) {
    QString missing;
    for (const uint code_point : text.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code_point), 1);
        if (code_point < 0x80 || one.trimmed().isEmpty() || missing.contains(one)) continue;
        QTextLayout layout(one, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const auto glyphs = run.glyphIndexes();
            if (std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end()) missing += one;
        }
    }
    return missing;
}

TEST(WindowFonts, EveryTextOfTheWindowHasItsGlyphs) {
    test::WindowFiles files;
    auto window = test::open_window(files);
    window->show();
    struct Text {
        QString where;
        QString text;
        QFont font;
    };
    std::vector<Text> texts;
    const auto name = [](const QWidget* w) { return w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName(); };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) texts.push_back({name(w), label->text(), w->font()});
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts.push_back({name(w), button->text(), w->font()});
        if (auto* edit = qobject_cast<QLineEdit*>(w)) texts.push_back({name(w), edit->placeholderText(), w->font()});
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) texts.push_back({name(w), combo->itemText(i), w->font()});
        }
        if (auto* table = qobject_cast<QTableWidget*>(w)) {
            for (int c = 0; c < table->columnCount(); ++c) {
                if (auto* item = table->horizontalHeaderItem(c))
                    texts.push_back({name(w), item->text(), table->horizontalHeader()->font()});
            }
        }
    }
    ASSERT_GT(texts.size(), 30u);
    bool symbols_seen = false;
    for (const Text& t : texts) {
        if (t.text.isEmpty()) continue;
        for (const uint c : t.text.toUcs4()) symbols_seen |= c == 0x1F512;  // 🔒, in a colour font
        EXPECT_EQ(missing_characters(t.text, t.font).toStdString(), "")
            << t.where.toStdString() << ": \"" << t.text.toStdString() << "\" in " << t.font.family().toStdString();
    }
    EXPECT_TRUE(symbols_seen);  // the check met the texts it is about
}

}  // namespace
