#include "gui/dialogs/cover_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace sorvana::gui {

namespace {

// A JPEG ends with FF D9 after its last start-of-scan marker (FF DA); a file cut short in its
// scan data does not. Inside scan data a literal FF is always followed by 00 or a restart code.
bool jpeg_is_complete(const QByteArray& data) {
    const qsizetype scan = data.lastIndexOf(QByteArrayView("\xff\xda", 2));
    if (scan < 0) return false;
    return data.indexOf(QByteArrayView("\xff\xd9", 2), scan) >= 0;
}

}  // namespace

QPixmap decode_cover_preview(const std::string& bytes, QSize box) {
    if (bytes.empty()) return {};
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty()) return {};
    if (format == "jpeg" && !jpeg_is_complete(data)) return {};
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Never scale up while reading; the pixmap is fitted afterwards.
        reader.setScaledSize(full.width() > box.width() || full.height() > box.height()
                                 ? full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                                 : full);
    }
    const QImage image = reader.read();
    if (image.isNull()) return {};
    return QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

std::string cover_mime_from_content(const std::string& bytes) {
    return bytes.rfind("\x89PNG", 0) == 0 ? "image/png" : "image/jpeg";
}

CoverFile load_cover_file(const QString& file, QSize preview_size) {
    CoverFile out;
    const QFileInfo info(file);
    if (info.exists() && info.size() > MAX_COVER_BYTES) {
        out.state = CoverFileState::TooLarge;
        return out;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = f.errorString();
        return out;
    }
    // Read at most one byte past the limit: the file may have grown since it was measured.
    const QByteArray data = f.read(MAX_COVER_BYTES + 1);
    if (f.error() != QFileDevice::NoError) {
        out.error = f.errorString();
        return out;
    }
    if (data.size() > MAX_COVER_BYTES) {
        out.state = CoverFileState::TooLarge;
        return out;
    }
    out.bytes.assign(data.constData(), static_cast<size_t>(data.size()));
    out.preview = decode_cover_preview(out.bytes, preview_size);
    if (out.preview.isNull()) {
        out.bytes.clear();
        out.state = CoverFileState::NotAnImage;
        return out;
    }
    out.state = CoverFileState::Loaded;
    return out;
}

}  // namespace sorvana::gui
