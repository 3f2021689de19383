/*
 * Keeps the local paths out of dropped URLs; the event form only unwraps the mime data and leaves
 * the filtering to the other.
 */
#include "gui/widgets/drop_paths.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace sorvana::gui {

QStringList paths_from_mime(const QMimeData* mime) {
    QStringList paths;
    // Null data, or data without URLs, gives an empty list.
    if (mime == nullptr || !mime->hasUrls()) return paths;
    const auto urls = mime->urls();
    paths.reserve(urls.size());
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.append(path);
    }
    return paths;
}

QStringList paths_from_drop(const QDropEvent* event) { return event ? paths_from_mime(event->mimeData()) : QStringList{}; }

}  // namespace sorvana::gui
