// Folded text for matching typed searches and file names: letter case and accents are ignored.
// Pure functions; any thread.
#pragma once

#include <QString>

#include <string>

namespace sorvana::core {

// Unicode case folding, canonical decomposition, then every character whose canonical
// combining class is not zero dropped: "Sơn" and "son" fold alike; "đ" (no decomposition) stays.
QString searchable_text(const QString& value);
std::string searchable_text(const std::string& utf8);

}  // namespace sorvana::core
