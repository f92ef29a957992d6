/*
 * Implements one top-level window with two states, told apart by m_memo1. It starts as a message
 * window whose text can be set and read; makeScriptWindow deletes the text widget for good, after
 * which setText fails and text() is empty. Controls go into fixed tables, one per kind, where a
 * null entry is a free slot.
 */
#include "engine/interpreter/windows/MessageForm.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include "platform/Cp1255.h"

namespace varno::interp {

namespace {
// Uses the widget's current size, so resize must come first. On a 1920x1080 screen at the origin,
// a 364x151 window moves to (959-181, 539-75) = (778, 464).
void centre(QWidget* w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) w->move(screen->geometry().center() - w->rect().center());
}
}  // namespace

MessageForm::MessageForm(QWidget* owner, bool shown) : QWidget(nullptr, Qt::Window) {
    // The window slot owns the window; the engine window is only its owner
    // on screen, so it stays above it.
    if (owner) setWindowFlag(Qt::WindowStaysOnTopHint, owner->isVisible());
    setWindowTitle(QStringLiteral("Information..."));
    resize(364, 151);
    m_memo1 = new QTextEdit(this);
    m_memo1->setReadOnly(true);
    m_memo1->setFrameShape(QFrame::NoFrame);
    m_memo1->setGeometry(16, 15, 323, 82);
    m_memo1->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(15);
    m_memo1->setFont(font);
    centre(this);
    if (shown) showWindow();
}

bool MessageForm::setText(std::string_view text) {
    if (!m_memo1) return false;
    m_memo1->clear();
    if (platform::hasHebrew(text)) m_memo1->setLayoutDirection(Qt::RightToLeft);
    m_memo1->setPlainText(platform::fromCp1255(text));
    // setAlignment affects just the paragraphs under the cursor or selection, so all the text is
    // selected first; moving the cursor to the start then drops the selection.
    m_memo1->selectAll();
    m_memo1->setAlignment(Qt::AlignCenter);
    m_memo1->moveCursor(QTextCursor::Start);
    return true;
}

std::string MessageForm::text() const { return m_memo1 ? platform::toCp1255(m_memo1->toPlainText()) : std::string(); }

void MessageForm::makeScriptWindow(std::string_view caption, std::optional<int> left, std::optional<int> top,
                                   std::optional<int> width, std::optional<int> height) {
    delete m_memo1;
    m_memo1 = nullptr;
    if (!caption.empty()) setWindowTitle(platform::fromCp1255(caption));
    resize(width.value_or(364), height.value_or(151));
    // A position counts only when both coordinates are given; with one alone the window is
    // centred.
    if (left && top) move(*left, *top);
    else centre(this);
}

bool MessageForm::addControl(ControlKind kind, const ControlPlace& place) {
    auto& table = m_controls[static_cast<std::size_t>(kind)];
    // The slot is found before any widget is created, so a full table returns false with nothing
    // to undo.
    auto free = std::find(table.begin(), table.end(), nullptr);
    if (free == table.end()) return false;
    QWidget* control = nullptr;
    const QString text = platform::fromCp1255(place.text);
    if (kind == ControlKind::Label) {
        auto* label = new QLabel(text, this);
        label->adjustSize();
        control = label;
    } else if (kind == ControlKind::Button) {
        control = new QPushButton(text, this);  // a script's button has no action
    } else {
        auto* image = new QLabel(this);
        QPixmap picture(platform::diskPathQ(platform::Cp1255Path::fromText(place.text)));
        image->setPixmap(picture);  // a picture that cannot be loaded leaves the image empty
        // Scaling needs both sizes. With width 50 alone, a 100x80 picture gets a 50x80 label and
        // is not scaled.
        if (place.width && place.height) image->setScaledContents(true);
        else image->adjustSize();
        control = image;
    }
    control->move(place.left.value_or(control->x()), place.top.value_or(control->y()));
    if (kind != ControlKind::Label)
        control->resize(place.width.value_or(control->width()), place.height.value_or(control->height()));
    // A child added to a window already on screen stays hidden until shown explicitly.
    control->show();
    *free = control;
    return true;
}

void MessageForm::showWindow() {
    show();
    raise();
}

int MessageForm::controlCount(ControlKind kind) const {
    const auto& table = m_controls[static_cast<std::size_t>(kind)];
    return static_cast<int>(std::count_if(table.begin(), table.end(), [](QWidget* w) { return w != nullptr; }));
}

}  // namespace varno::interp
