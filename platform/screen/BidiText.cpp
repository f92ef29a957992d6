#include "platform/screen/BidiText.h"

namespace varno::platform {

QString isolateLeftToRight(const QString& text) {
    return QChar(0x2066) + text + QChar(0x2069);
}

QString isolateLeftToRightRuns(const QString& text) {
    auto leftToRight = [](QStringView word) {
        bool letters = false, marks = false;
        for (QChar c : word) {
            if (c.unicode() >= 0x0590 && c.unicode() <= 0x05FF)
                return false;
            if (c.unicode() == 0x2066 || c.unicode() == 0x2069)
                return false; // isolated already
            letters = letters || c.isLetterOrNumber() || c == u'*';
            marks = marks || c == u'*' || c == u'/' || c == u'\\' || c == u'.';
        }
        return letters && marks;
    };
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        const bool blank = text.at(i).isSpace();
        while (end < text.size() && text.at(end).isSpace() == blank)
            ++end;
        const QString part = text.mid(i, end - i);
        out += !blank && leftToRight(part) ? isolateLeftToRight(part) : part;
        i = end;
    }
    return out;
}

} // namespace varno::platform
