/*
 * Shows a fixed-size text window centred on the primary screen, turning CP1255 bytes into Qt text
 * and back. The constructor builds the window and shows it at once, still empty. Each setText then
 * replaces the whole content, and text reads it back from the editor, which is the only place it
 * is kept.
 */
#include "engine/interpreter/MessageForm.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTextEdit>

#include "platform/Cp1255.h"

namespace varno::interp {

MessageForm::MessageForm(QWidget* owner) : QWidget(nullptr, Qt::Window) {
    // The window slot owns the window; the engine window is only its owner
    // on screen, so it stays above it.
    if (owner) setWindowFlag(Qt::WindowStaysOnTopHint, owner->isVisible());
    setWindowTitle(QStringLiteral("Information..."));
    setFixedSize(364, 151);
    m_memo1 = new QTextEdit(this);
    m_memo1->setReadOnly(true);
    m_memo1->setFrameShape(QFrame::NoFrame);
    m_memo1->setGeometry(16, 15, 323, 82);
    m_memo1->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(15);
    m_memo1->setFont(font);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    show();
    raise();
}

bool MessageForm::setText(std::string_view text) {
    m_memo1->clear();
    const QString shown = platform::fromCp1255(text);
    if (platform::hasHebrew(text)) m_memo1->setLayoutDirection(Qt::RightToLeft);
    m_memo1->setPlainText(shown);
    // QTextEdit aligns only the paragraphs the selection touches, so everything is selected first;
    // otherwise later lines would stay uncentred. Moving the cursor afterwards drops the selection
    // and scrolls to the top.
    m_memo1->selectAll();
    m_memo1->setAlignment(Qt::AlignCenter);
    m_memo1->moveCursor(QTextCursor::Start);
    return true;
}

std::string MessageForm::text() const { return platform::toCp1255(m_memo1->toPlainText()); }

}  // namespace varno::interp
