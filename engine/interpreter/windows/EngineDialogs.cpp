/*
 * Runs three blocking dialogs and hands their results back as plain strings. Qt works in QString
 * while callers use code page 1255 bytes, so text, titles and paths are converted on the way in
 * and again on the way out. The editor builds its own window and returns the final text, while the
 * two pickers wrap Qt's stock file dialogs and turn a cancel into an empty result.
 */
#include "engine/interpreter/windows/EngineDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::interp {

namespace {

// "Docs|*.doc|All files|*.*" as Qt writes filters: "Docs (*.doc);;All files (*.*)".
QString qtFilter(std::string_view filter) {
    // Parts are taken two at a time, so a last name without a pattern is dropped:
    // "Docs|*.doc;*.rtf|All" has three parts and yields just "Docs (*.doc *.rtf)". Semicolons
    // become spaces because Qt separates patterns that way.
    const QStringList parts = platform::fromCp1255(filter).split(QLatin1Char('|'));
    QStringList pairs;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        pairs << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                     QLatin1Char(')');
    return pairs.join(QStringLiteral(";;"));
}

// QPlainTextEdit returns bare LF between lines, so both the saved file and the returned string
// pass through here.
std::string withCrLf(const QString& text) { return EditorText(platform::toCp1255(text)); }

}  // namespace

std::string EditTextModal(QWidget* owner, std::string_view text, const std::string& file) {
    QDialog editor(owner);
    editor.setWindowTitle(QStringLiteral("TextEdit"));
    editor.resize(539, 339);
    auto* area = new QPlainTextEdit(&editor);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    area->setFont(mono);
    area->setPlainText(platform::fromCp1255(text));
    QString fileName;
    if (!file.empty() && platform::fileExists(file)) {
        // The file's content replaces `text`; if the read fails, `text` stays in the editor.
        if (auto bytes = platform::readFile(file)) area->setPlainText(platform::fromCp1255(*bytes));
        fileName = platform::fromCp1255(file);
        editor.setWindowTitle(editor.windowTitle() + QStringLiteral(" [Editing file: ") +
                              platform::fromCp1255(platform::extractFileName(file)) + QLatin1Char(']'));
    }
    if (platform::hasHebrew(text)) area->setLayoutDirection(Qt::RightToLeft);

    auto* open = new QPushButton(QStringLiteral("Open..."), &editor);
    auto* save = new QPushButton(QStringLiteral("Save..."), &editor);
    auto* close = new QPushButton(QStringLiteral("Close"), &editor);
    // The handlers capture locals by reference, which works because exec() below keeps this frame
    // alive while they can fire.
    QObject::connect(open, &QPushButton::clicked, &editor, [&] {
        const QString chosen = QFileDialog::getOpenFileName(&editor, QStringLiteral("Open document"), fileName,
                                                            QStringLiteral("Text documents (*.txt);;All files (*)"));
        if (chosen.isEmpty()) return;
        if (auto bytes = platform::readFile(platform::toCp1255(chosen))) area->setPlainText(platform::fromCp1255(*bytes));
    });
    QObject::connect(save, &QPushButton::clicked, &editor, [&] {
        const QString chosen = QFileDialog::getSaveFileName(&editor, QString(), fileName,
                                                            QStringLiteral("Text documents (*.txt);;All files (*)"));
        if (!chosen.isEmpty()) platform::writeFileAtomic(platform::toCp1255(chosen), withCrLf(area->toPlainText()));
    });
    QObject::connect(close, &QPushButton::clicked, &editor, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(&editor);
    layout->addLayout(buttons);
    layout->addWidget(area, 1);
    editor.exec();
    // The result of exec() is ignored: closing by the button or by the title bar returns the
    // current text, saved or not. It must be read here, since `area` is destroyed with `editor`.
    return withCrLf(area->toPlainText());
}

std::optional<std::string> PickLocalFolder(QWidget* owner, std::string_view title) {
    const QString chosen = QFileDialog::getExistingDirectory(owner, platform::fromCp1255(title));
    if (chosen.isEmpty()) return std::nullopt;
    return platform::toCp1255(chosen);
}

std::vector<std::string> PickLocalFiles(QWidget* owner, std::string_view title, std::string_view filter,
                                        std::string_view folder) {
    // Cancel gives an empty list from Qt, so the loop adds nothing.
    std::vector<std::string> files;
    for (const QString& f : QFileDialog::getOpenFileNames(owner, platform::fromCp1255(title),
                                                          platform::fromCp1255(folder), qtFilter(filter)))
        files.push_back(platform::toCp1255(f));
    return files;
}

}  // namespace varno::interp
