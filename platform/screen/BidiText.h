#pragma once
// Left-to-right runs inside Hebrew text. A path or a mask among Hebrew words
// ("*.DAT", "C:\PAY\") would be laid out by the bidirectional rules with its
// neutral marks on the Hebrew side ("DAT.*"); wrapped in a left-to-right
// isolate it reads as written.

#include <QString>

namespace varno::platform {

// The text wrapped in a left-to-right isolate (U+2066 ... U+2069).
QString isolateLeftToRight(const QString& text);
// Each word without Hebrew letters that holds a mask or path mark ("*",
// "/", "\", ".") with a letter or digit, isolated; a path (from a word that
// begins with "/", "\" or a drive, or a word without Hebrew holding a
// separator) is one isolate with its blanks and Hebrew names, up to its last
// word that holds a separator or ends in an extension; other text unchanged.
QString isolateLeftToRightRuns(const QString& text);

} // namespace varno::platform
