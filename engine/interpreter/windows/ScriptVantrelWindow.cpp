/*
 * Builds the engine's window around one set of widgets that both layouts share: setLayoutMode
 * moves the log view, the status label and the busy bar between the panels and the window itself.
 * Log text is pulled, not pushed: a change in the log fires onWindowChanged, and refreshLog then
 * rebuilds the view from windowLines(). Both Cancel buttons and the closing of the window are
 * passed on to m_frame, which is held by reference and must outlive the window. buildNormalLayout
 * has to run before the first switch to the normal layout, as it makes the boxes that
 * setLayoutMode fills.
 */
#include "engine/interpreter/windows/ScriptVantrelWindow.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "engine/interpreter/ScriptVantrel.h"
#include "platform/Cp1255.h"

namespace varno::interp {

ScriptVantrelWindow::ScriptVantrelWindow(ScriptVantrel& frame) : m_frame(frame) {
    setWindowTitle(QStringLiteral("Script Vantrel"));
    resize(490, 324);

    // The other three panels are children of the background, so hiding it takes the whole normal
    // layout off the screen at once, with its Cancel button and label.
    m_pnlBackground = new QWidget(this);
    m_pnlTop = new QWidget(m_pnlBackground);
    m_pnlBottom = new QWidget(m_pnlBackground);
    m_pnlLabel = new QWidget(m_pnlBackground);

    m_memLogWin = new QPlainTextEdit(this);
    m_memLogWin->setReadOnly(true);
    m_memLogWin->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memLogWin->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Courier New"));
    // The hint lets Qt choose another fixed-pitch font where Courier New is not installed, so
    // columns in the log still line up.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    m_memLogWin->setFont(mono);

    m_label1 = new QLabel(this);
    m_labelFill = new QLabel(QStringLiteral("Kelmora's FTP"), this);
    m_animate1 = new QProgressBar(this);
    m_animate1->setTextVisible(false);
    m_animate1->setRange(0, 1);
    m_button1 = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel = new QPushButton(QStringLiteral("&Cancel"), m_pnlTop);
    m_lblKelmora = new QLabel(QStringLiteral("Kelmora Ltd"), m_pnlTop);
    // Both buttons end in the same call, so cancelling works alike in either layout.
    connect(m_button1, &QPushButton::clicked, this, [this] { m_frame.Button1Click(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { m_frame.Button1Click(); });

    frame.log().onWindowChanged = [this] { refreshLog(); };
    // The order matters: setLayoutMode(0) adds widgets to m_logBox, m_labelBox and m_bottomBox,
    // which are null until buildNormalLayout has made them.
    buildNormalLayout();
    setLayoutMode(0);
}

// Stacks the top panel, the log, the label panel and the bottom panel inside the background. The
// three boxes stay empty here, because their widgets also serve the graphic layout and are put in
// by setLayoutMode. To be called once, since a widget takes only one layout.
void ScriptVantrelWindow::buildNormalLayout() {
    auto* outer = new QVBoxLayout(m_pnlBackground);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout(m_pnlTop);
    top->addWidget(m_lblKelmora, 1);
    top->addWidget(m_btnCancel);
    outer->addWidget(m_pnlTop);
    m_logBox = new QVBoxLayout();
    outer->addLayout(m_logBox, 1);
    m_labelBox = new QVBoxLayout(m_pnlLabel);
    m_labelBox->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pnlLabel);
    m_bottomBox = new QVBoxLayout(m_pnlBottom);
    m_bottomBox->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pnlBottom);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->addWidget(m_pnlBackground);
}

// Mode 1 is the graphic layout and any other number gives the normal one. When the frameless flag
// really changes, Qt hides a window that is on the screen, so the caller has to show it again.
void ScriptVantrelWindow::setLayoutMode(int mode) {
    if (mode == 1) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        m_pnlBackground->hide();
        // A new parent also takes these three out of the panels' layouts. Otherwise they would
        // vanish with the background, and the layouts would override the places set below.
        for (QWidget* w : {static_cast<QWidget*>(m_memLogWin), static_cast<QWidget*>(m_animate1),
                           static_cast<QWidget*>(m_label1)})
            w->setParent(this);
        m_memLogWin->setFrameShape(QFrame::NoFrame);
        // The places are fitted to the fixed 490 by 324 window: the log ends at 45 + 247 = 292,
        // just above the status line at 293, and the bar ends at 305 + 9 = 314.
        m_memLogWin->setGeometry(164, 45, 290, 247);
        m_animate1->setGeometry(143, 305, 314, 9);
        m_label1->setGeometry(146, 293, 310, 13);
        m_labelFill->setGeometry(0, 0, 490, 24);
        m_button1->setGeometry(400, 4, 80, 22);
        m_labelFill->show();
        m_button1->show();
        // The button lies over the right end of the caption strip, so it must be raised last or
        // the strip would cover it.
        m_labelFill->raise();
        m_button1->raise();
        setFixedSize(490, 324);
    } else {
        setWindowFlag(Qt::FramelessWindowHint, false);
        // setFixedSize in the graphic layout pinned both the smallest and the largest size; both
        // must be released before the user can size the window again.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_labelFill->hide();
        m_button1->hide();
        m_memLogWin->setFrameShape(QFrame::Box);
        m_logBox->addWidget(m_memLogWin);
        m_labelBox->addWidget(m_label1);
        m_bottomBox->addWidget(m_animate1);
        m_pnlBackground->show();
        m_pnlBackground->raise();
    }
    // Qt hides a widget when its parent changes, so the three are shown again. This also brings
    // back a busy bar that setBusy had hidden, so setBusy must be called after a layout switch.
    m_memLogWin->show();
    m_label1->show();
    m_animate1->show();
}

void ScriptVantrelWindow::showStatus(std::string_view text) {
    m_label1->setText(platform::fromCp1255(text));
    // setText alone only asks for a later paint; repaint draws at once, so the status is seen even
    // while the engine is busy and no events are handled.
    m_label1->repaint();
}

void ScriptVantrelWindow::setBusy(bool shown, bool running) {
    m_animate1->setVisible(shown);
    // QProgressBar draws the range 0 to 0 as a moving busy bar, while 0 to 1 leaves it still.
    m_animate1->setRange(0, running ? 0 : 1);
}

// Codes 3 and 4 write to the widgets of both layouts, so the text is still right after a layout
// switch. Numbers without a case, such as 2, change nothing.
void ScriptVantrelWindow::setCaption(int what, std::string_view text) {
    const QString shown = platform::fromCp1255(text);
    switch (what) {
    case 0:
    case 1:
        setWindowTitle(shown);
        if (what == 1) repaint();
        break;
    case 3:
        m_labelFill->setText(shown);
        m_lblKelmora->setText(shown);
        m_labelFill->repaint();
        m_lblKelmora->repaint();
        break;
    case 4:
        m_button1->setText(shown);
        m_btnCancel->setText(shown);
        m_button1->repaint();
        m_btnCancel->repaint();
        break;
    default:
        break;
    }
}

void ScriptVantrelWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Closing the window ends the engine, with the script's exit code.
    m_frame.finish(m_frame.GetExitCode(), false);
}

void ScriptVantrelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt already counts the widget as visible when this event arrives, so the check in refreshLog
    // passes and lines logged while it was hidden appear now.
    refreshLog();
}

// Replaces the whole text at each change, so the cost grows with the number of lines kept. Lines
// "a" and "b" become "a\nb\n", which leaves an empty last row.
void ScriptVantrelWindow::refreshLog() {
    if (!isVisible()) return;  // brought up to date when shown
    QString text;
    for (const std::string& line : m_frame.log().windowLines()) {
        text += platform::fromCp1255(line);
        text += QLatin1Char('\n');
    }
    m_memLogWin->setPlainText(text);
    // Must follow setPlainText, which changes the maximum. The view jumps to the end at each
    // refresh, even if the user had scrolled up.
    m_memLogWin->verticalScrollBar()->setValue(m_memLogWin->verticalScrollBar()->maximum());
}

}  // namespace varno::interp
