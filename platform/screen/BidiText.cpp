#include "platform/screen/BidiText.h"

#include <vector>

namespace varno::platform {

namespace {

bool hebrewLetter(QChar c) { return c.unicode() >= 0x0590 && c.unicode() <= 0x05FF; }
bool isolateMark(QChar c) { return c.unicode() == 0x2066 || c.unicode() == 0x2069; }

struct Word {
    qsizetype start = 0, end = 0;
    bool rightToLeft = false;  // holds a Hebrew letter, or is isolated already
    bool separators = false;   // holds "/" or "\"
    bool pathStart = false;    // begins a path: "/", "\", "C:\", or a word without Hebrew holding a separator
    bool fileName = false;     // ends in an extension: "." and one to four Latin letters or digits
    bool leftToRight = false;  // no Hebrew; a mask or a path mark with a letter or digit
};

Word wordAt(const QString& text, qsizetype start, qsizetype end) {
    Word w{start, end};
    bool letters = false, marks = false, isolated = false;
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = text.at(i);
        w.rightToLeft = w.rightToLeft || hebrewLetter(c) || isolateMark(c);
        isolated = isolated || isolateMark(c);
        letters = letters || c.isLetterOrNumber() || c == u'*';
        marks = marks || c == u'*' || c == u'/' || c == u'\\' || c == u'.';
        w.separators = w.separators || c == u'/' || c == u'\\';
    }
    const QStringView word = QStringView(text).mid(start, end - start);
    const bool drive = word.size() >= 3 && word.at(0).isLetter() && word.at(0).unicode() < 128 && word.at(1) == u':' &&
                       (word.at(2) == u'\\' || word.at(2) == u'/');
    w.pathStart = !isolated && letters &&
                  (word.startsWith(u'/') || word.startsWith(u'\\') || drive || (!w.rightToLeft && w.separators));
    const qsizetype dot = word.lastIndexOf(u'.');
    w.fileName = dot > 0 && word.size() - dot - 1 >= 1 && word.size() - dot - 1 <= 4;
    for (qsizetype i = dot + 1; w.fileName && i < word.size(); ++i)
        w.fileName = word.at(i).unicode() < 128 && word.at(i).isLetterOrNumber();
    w.leftToRight = !w.rightToLeft && letters && marks;
    return w;
}

}  // namespace

QString isolateLeftToRight(const QString& text) {
    return QChar(0x2066) + text + QChar(0x2069);
}

QString isolateLeftToRightRuns(const QString& text) {
    std::vector<Word> words;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype end = i;
        const bool blank = text.at(i).isSpace();
        while (end < text.size() && text.at(end).isSpace() == blank)
            ++end;
        if (!blank)
            words.push_back(wordAt(text, i, end));
        i = end;
    }
    QString out;
    qsizetype copied = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!words[i].leftToRight && !words[i].pathStart)
            continue;
        // A path is one run, also when it holds blanks or Hebrew names
        // ("/home/clerk/from varno/PAY.DAT"): it reaches over the words that
        // follow it to the last that holds a separator or ends in an
        // extension, and ends at a Hebrew word that does neither.
        size_t last = i;
        if (words[i].pathStart)
            for (size_t j = i + 1; j < words.size(); ++j) {
                if (words[j].separators || words[j].fileName)
                    last = j;
                else if (words[j].rightToLeft)
                    break;
            }
        out += text.mid(copied, words[i].start - copied);
        out += isolateLeftToRight(text.mid(words[i].start, words[last].end - words[i].start));
        copied = words[last].end;
        i = last;
    }
    out += text.mid(copied);
    return out;
}

}  // namespace varno::platform
