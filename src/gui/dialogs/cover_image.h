// Cover images chosen in the editing dialogs: size limit, reading the file, telling whether Qt
// can decode it, and the preview, decoded at preview size so that a huge image never has to
// fit in memory whole. GUI thread.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include <optional>
#include <string>

namespace sorvana::gui {

// The largest cover image file accepted (15 MiB); a file of exactly this size is accepted.
inline constexpr qint64 MAX_COVER_BYTES = 15728640;

// What became of reading a chosen image file.
enum class CoverFileState { Loaded, TooLarge, Unreadable, NotAnImage };

struct CoverFile {
    CoverFileState state = CoverFileState::Unreadable;
    std::string bytes;     // Loaded: the file's bytes, unchanged
    QString error;         // Unreadable: the system's message
    QPixmap preview;       // Loaded: the image fitted into the requested preview size
};

// Reads an image file of at most MAX_COVER_BYTES and decodes it at `preview_size`.
CoverFile load_cover_file(const QString& file, QSize preview_size);

// The image fitted into `box` (aspect ratio kept, smooth), decoded at that size; a null pixmap
// when Qt cannot decode the bytes. A JPEG cut off before its end-of-image marker counts as
// undecodable: Qt would show it with a grey lower part and store it that way.
QPixmap decode_cover_preview(const std::string& bytes, QSize box);

// "image/png" when the bytes start with the PNG signature, else "image/jpeg".
std::string cover_mime_from_content(const std::string& bytes);

}  // namespace sorvana::gui
