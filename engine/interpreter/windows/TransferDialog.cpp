/*
 * Lays out the five caption and value pairs and passes texts to them in two steps: setLabel parks
 * the newest text in m_due, and showDue moves what is parked into the labels. While the box is
 * visible the one-shot timer m_show joins the two steps; while it is hidden the text goes straight
 * through. The show and hide events start and stop the flasher. m_placeRead lets the stored place
 * be read only once, and m_placed makes keepPlace write only after a showing.
 */
#include "engine/interpreter/windows/TransferDialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QStandardPaths>

#include "engine/interpreter/Interpreter.h"
#include "platform/Cp1255.h"

namespace varno::interp {

namespace {

// Where the box keeps its place: "Taskgo.ini", section "TransferDialog".
constexpr int kFlashSteps = 10;
// The flasher takes the values 0 to 10, so one round is 11 steps of 150 ms, or 1.65 seconds.
constexpr int kFlashStepMs = 150;
constexpr int kLabelTickMs = 100;

QString storagePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/varno/Taskgo.ini");
}

}  // namespace

TransferDialog::TransferDialog(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_flasher(new QProgressBar(this)) {
    setWindowTitle(QStringLiteral("File transfer..."));
    setFixedSize(201, 99);
    // The place used when none is stored; restorePosition moves the box away from it at the first
    // showing.
    move(200, 110);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 0);
    grid->setVerticalSpacing(1);
    static const char* const captions[] = {"File:", "Transferred:", "Elapsed:", "Left:", "Rate:"};
    static const char* const initial[] = {"", "0", "<N/A>", "<unknown>", "<unknown>"};
    // The row number is also the label number that setLabel and labelText use as an index, so both
    // text tables must keep the order of TransferLabel.
    for (int i = 0; i < 5; ++i) {
        auto* caption = new QLabel(QString::fromLatin1(captions[i]), this);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_values[static_cast<std::size_t>(i)] = new QLabel(QString::fromLatin1(initial[i]), this);
        grid->addWidget(caption, i, 0);
        grid->addWidget(m_values[static_cast<std::size_t>(i)], i, 1);
    }
    // The flasher runs while the box is up.
    m_flasher->setFixedHeight(7);
    m_flasher->setTextVisible(false);
    m_flasher->setRange(0, kFlashSteps);
    m_flasher->setValue(0);
    grid->addWidget(m_flasher, 5, 0, 1, 2);
    m_show.setSingleShot(true);
    m_show.setInterval(kLabelTickMs);
    connect(&m_show, &QTimer::timeout, this, &TransferDialog::showDue);
    m_flash.setInterval(kFlashStepMs);
    // The modulus is one more than the top value, so the bar does reach 10 before (10 + 1) % 11
    // brings it back to 0.
    connect(&m_flash, &QTimer::timeout, this,
            [this] { m_flasher->setValue((m_flasher->value() + 1) % (kFlashSteps + 1)); });
}

TransferDialog::~TransferDialog() { keepPlace(); }

// The flag is cleared before saving, so an explicit call followed by the destructor writes once,
// and a box that was never shown writes nothing. A later showing sets it again.
void TransferDialog::keepPlace() {
    if (!m_placed) return;
    m_placed = false;
    savePosition();
}

// The timer is started only when idle, so a steady stream of texts cannot keep putting the tick
// off. If "10", "20" and "30" arrive within one 100 ms wait, only "30" is drawn. Numbers outside
// the label range are ignored.
void TransferDialog::setLabel(int label, std::string_view text) {
    if (label < LabelFile || label > LabelRate) return;
    m_due[static_cast<std::size_t>(label)] = platform::fromCp1255(text);
    // A box out of sight shows its labels when it comes up; one in sight
    // shows them with the next tick.
    if (!isVisible()) showDue();
    else if (!m_show.isActive()) m_show.start();
}

// Also called by repaintBox and hideEvent ahead of the tick, hence the stop first. An empty
// optional means no change, whereas an empty string does clear its label.
void TransferDialog::showDue() {
    m_show.stop();
    for (std::size_t i = 0; i < m_due.size(); ++i) {
        if (!m_due[i]) continue;
        m_values[i]->setText(*m_due[i]);
        m_due[i].reset();
    }
}

// A parked text wins over the one on the screen, so the caller gets the last text set, even before
// it is drawn.
QString TransferDialog::labelText(int label) const {
    if (label < LabelFile || label > LabelRate) return {};
    const auto& due = m_due[static_cast<std::size_t>(label)];
    return due ? *due : m_values[static_cast<std::size_t>(label)]->text();
}

bool TransferDialog::flashing() const { return m_flash.isActive(); }

void TransferDialog::showEvent(QShowEvent* event) {
    // Only the first showing reads the file; later ones leave the box where the user has moved it.
    if (!m_placed && !m_placeRead) restorePosition();
    m_placed = m_placeRead = true;
    m_flash.start();
    QWidget::showEvent(event);
}

void TransferDialog::hideEvent(QHideEvent* event) {
    // Texts still waiting are moved into the labels now, which also stops the timer for the time
    // the box is hidden.
    showDue();
    m_flash.stop();
    m_flasher->setValue(0);
    QWidget::hideEvent(event);
}

void TransferDialog::closeEvent(QCloseEvent* event) {
    m_flash.stop();
    m_flasher->setValue(0);
    QWidget::closeEvent(event);
}

void TransferDialog::restorePosition() {
    QSettings store(storagePath(), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("TransferDialog"));
    // Both values are needed; with only one of them the box stays at its default place.
    if (store.contains(QStringLiteral("Left")) && store.contains(QStringLiteral("Top")))
        move(store.value(QStringLiteral("Left")).toInt(), store.value(QStringLiteral("Top")).toInt());
}

void TransferDialog::savePosition() const {
    QSettings store(storagePath(), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("TransferDialog"));
    // x() and y() include the window frame, just as move() expects, so the box does not creep
    // between runs.
    store.setValue(QStringLiteral("Left"), x());
    store.setValue(QStringLiteral("Top"), y());
}

}  // namespace varno::interp
