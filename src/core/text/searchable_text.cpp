#include "core/text/searchable_text.h"

namespace sorvana::core {

QString searchable_text(const QString& value) {
    // Plain ASCII has nothing to decompose: lower case is its whole folding.
    bool ascii = true;
    for (const QChar c : value)
        if (c.unicode() >= 128) {
            ascii = false;
            break;
        }
    if (ascii) return value.toLower();
    const QString decomposed = value.toCaseFolded().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    // Walk by code point: combining marks outside the BMP come as surrogate pairs.
    for (qsizetype i = 0; i < decomposed.size();) {
        char32_t cp = decomposed.at(i).unicode();
        qsizetype width = 1;
        if (decomposed.at(i).isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            width = 2;
        }
        if (QChar::combiningClass(cp) == 0) out.append(decomposed.mid(i, width));
        i += width;
    }
    return out;
}

std::string searchable_text(const std::string& utf8) {
    return searchable_text(QString::fromStdString(utf8)).toStdString();
}

}  // namespace sorvana::core
