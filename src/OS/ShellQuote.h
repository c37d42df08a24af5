#pragma once
#include <QString>

namespace os {

// A value for generated shell text: single-quoted, each "'" written as "'\''",
// so nothing inside it is ever expanded or split.
QString shellQuoted(const QString& value);

} // namespace os
