// The local file paths carried by a drop, shared by every drop target of the window.
// GUI thread.
#pragma once

#include <QStringList>

class QDropEvent;
class QMimeData;

namespace sorvana::gui {

// One path per URL that names a local file, in the order of the URLs; other URLs are skipped.
// Existence is not checked: expanding and filtering is the receiver's job.
QStringList paths_from_mime(const QMimeData* mime);
QStringList paths_from_drop(const QDropEvent* event);

}  // namespace sorvana::gui
