/*
 * Builds the modal windows in which the operator picks a user or a vault, and leaves the answer in
 * the desktop's state. A ChoiceWindow opens its ChoiceListWindow by itself shortly after it
 * appears, takes the picked id back, and on OK lets choiceOk decide whether something is missing,
 * a ConfirmWindow is due or the choice is done. The id is written to the state as soon as a row is
 * picked, not on OK, so every cancelling path has to clear it again. Strings in the state are
 * CP1255 and those in the widgets Unicode, so text is converted at each crossing.
 */
#include "desktop/operator/OperatorWindowsQt.h"

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/main/Desktop.h"
#include "desktop/main/HelpKey.h"
#include "desktop/operator/OperatorTexts.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"

namespace varno::desktop {

namespace {

// u is for the UTF-8 constants of OperatorTexts.h, q for CP1255 strings from the desktop's state
// and lists. Hebrew passed through the wrong one comes out unreadable.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }
QString q(const std::string& cp1255) { return platform::fromCp1255(cp1255); }

// The button has no parent yet; it gets one, and with it an owner, when its layout belongs to a
// window.
QPushButton* button(const QString& caption, const char* name, const QString& tip = {}, const QString& word = {}) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QString::fromLatin1(name));
    // A symbol is no caption: a word for what the button does speaks for
    // it, and its control name goes to its description.
    const bool symbol = caption.size() < 2 || caption == QStringLiteral("...");
    if (!tip.isEmpty())
        b->setToolTip(tip);
    // The length test catches captions of at most one character; "..." has three and is therefore
    // compared by itself. With no word given, the tool tip is what gets spoken.
    if (symbol) {
        b->setAccessibleName(word.isEmpty() ? tip : word);
        b->setAccessibleDescription(QString::fromLatin1(name));
    } else {
        b->setAccessibleName(caption);
        b->setAccessibleDescription(tip);
    }
    return b;
}

// Read-only, so the text comes from the list or the desktop's state and never from typing.
// CMD_ISHUR_Click can therefore read the boxes back as they were filled.
QLineEdit* box(const char* name, const QString& label) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignCenter);
    e->setAccessibleName(label);
    e->setAccessibleDescription(QString::fromLatin1(name));
    return e;
}

QLabel* labelFor(const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
}

// Each call blocks in exec() until its window is closed, so on return the state holds the final
// answer, or an empty string after a cancel.
class QtOperatorWindows : public OperatorWindows {
public:
    explicit QtOperatorWindows(Desktop& desktop) : m_desktop(desktop) {}
    void GetUser_Show(bool withConfirm) override {
        ChoiceWindow w(m_desktop, withConfirm ? ChoiceKind::GetUser : ChoiceKind::GetUserI);
        w.exec();
    }
    void GetSafe_Show() override {
        ChoiceWindow w(m_desktop, ChoiceKind::GetSafe);
        w.exec();
    }

private:
    Desktop& m_desktop;
};

}  // namespace

// The caller owns the result, which keeps a reference to the desktop and so must not outlive it.
std::unique_ptr<OperatorWindows> makeQtOperatorWindows(Desktop& desktop) {
    return std::make_unique<QtOperatorWindows>(desktop);
}

// ---------------------------------------------------------------- list window

ChoiceListWindow::ChoiceListWindow(Desktop& desktop, ChoiceList list, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_list(std::move(list)) {
    setObjectName(QString::fromStdString(m_list.name));
    // Lists under any other name get no help topic here.
    if (m_list.name == "ShowUser" || m_list.name == "ShowUsr") bindHelpTopic(desktop, *this, 995);
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(q(m_list.title));
    setAccessibleName(q(m_list.title));
    // No control box on the title bar: the list is left by a row or its button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    m_grid = new QTableWidget(static_cast<int>(m_list.rows.size()), static_cast<int>(m_list.headings.size()));
    m_grid->setObjectName(QStringLiteral("vs"));
    m_grid->setAccessibleName(q(m_list.title));
    QStringList headings;
    for (const auto& h : m_list.headings) headings << q(h);
    m_grid->setHorizontalHeaderLabels(headings);
    m_grid->verticalHeader()->setVisible(false);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int r = 0; r < static_cast<int>(m_list.rows.size()); ++r) {
        const ListedUser& row = m_list.rows[static_cast<size_t>(r)];
        const std::string cells[] = {row.plant, row.id, row.name};
        // The headings decide how many columns are filled: with two of them a row shows plant and
        // id and leaves out the name.
        for (int c = 0; c < m_grid->columnCount() && c < 3; ++c) {
            auto* item = new QTableWidgetItem(q(cells[c]));
            item->setTextAlignment(Qt::AlignCenter);
            m_grid->setItem(r, c, item);
        }
    }
    // Room for nine capital H in the current font: at 10 pixels each, 90 pixels.
    m_grid->setColumnWidth(0, m_grid->fontMetrics().horizontalAdvance(QLatin1Char('H')) * 9);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // Starting on the first row gives the keyboard something to activate at once; an empty list
    // has no cell to select.
    if (!m_list.rows.empty()) m_grid->setCurrentCell(0, 0);
    layout->addWidget(m_grid);
    auto* cancel = button(u(text::kCancel), "CMD_BITUL", u(text::kExitTip));
    layout->addWidget(cancel);
    resize(420, 320);

    // Takes the id from m_list and not from the cell, which avoids a conversion back to CP1255.
    // This relies on grid row and list row having the same index, so the grid must not be sorted.
    auto choose = [this](int row) {
        if (row < 0 || row >= static_cast<int>(m_list.rows.size())) return;
        m_chosen = m_list.rows[static_cast<size_t>(row)].id;
        accept();
    };
    connect(m_grid, &QTableWidget::cellClicked, this, [choose](int row, int) { choose(row); });
    connect(m_grid, &QTableWidget::itemActivated, this, [choose](QTableWidgetItem* item) { choose(item->row()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Closes a list that has no rows; it ends as a reject, with nothing chosen.
    Timer_Unload.setSingleShot(true);
    connect(&Timer_Unload, &QTimer::timeout, this, &QDialog::reject);
}

// Only an empty list does anything here. The message is put off to the next turn of the event loop
// so that showing the window is finished before the message blocks, and m_shownOnce keeps a later
// show event from repeating it.
void ChoiceListWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_shownOnce || !m_list.rows.empty()) return;
    m_shownOnce = true;
    QTimer::singleShot(0, this, [this] {
        m_desktop.ui().message(m_list.emptyTitle, m_list.emptyText, platform::DialogIcon::Information,
                               platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        // Starts once the message has been answered, so the empty list goes away 200 ms later.
        // ChoiceWindow then finds no choice and cancels itself too.
        Timer_Unload.start(200);
    });
}

// ---------------------------------------------------------------- confirmation

ConfirmWindow::ConfirmWindow(ChoiceKind kind, const QString& choice, const QString& plant, QWidget* parent)
    : QDialog(parent) {
    // Shows both values once more. The window changes no state: its result code is the answer, and
    // CMD_ISHUR_Click acts on it.
    const bool vault = kind == ChoiceKind::GetSafe;
    setObjectName(vault ? QStringLiteral("Confirms") : QStringLiteral("Confirm"));
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(u(text::kConfirmTitle));
    setAccessibleName(u(text::kConfirmTitle));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(u(text::kConfirmHeading));
    heading->setStyleSheet(QStringLiteral("color: #800000; font-weight: bold"));
    layout->addWidget(heading);
    auto* warning = new QLabel(u(vault ? text::kConfirmsWarning : text::kConfirmWarning));
    warning->setObjectName(QStringLiteral("LBL_WARNING"));
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: red"));
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    // Wide enough for a few words a line, and as high as all its lines: a
    // wrapped label in a window of its own is otherwise given one line.
    warning->setMinimumWidth(warning->fontMetrics().averageCharWidth() * 55);
    // The height is worked out from the text, the bold font, the wrapping and the minimum width,
    // so all four must be set before this line. With an average character of 6 pixels the width is
    // 330, and the height is that of the text wrapped at 330.
    warning->setMinimumHeight(warning->heightForWidth(warning->minimumWidth()));
    layout->addWidget(warning);
    auto* form = new QFormLayout;
    const QString choiceLabel = u(vault ? text::kConfirmsVaultLabel : text::kUserLabel);
    auto* choiceBox = box("TXT_USER", choiceLabel);
    choiceBox->setText(choice);
    auto* plantBox = box("TXT_MIFAL", u(text::kPlantLabel));
    plantBox->setText(plant);
    form->addRow(labelFor(choiceLabel, choiceBox), choiceBox);
    form->addRow(labelFor(u(text::kPlantLabel), plantBox), plantBox);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* ok = button(u(text::kOk), "CMD_ISHUR");
    auto* esc = button(u(text::kCancel), "cmdEsc", u(text::kExitTip));
    buttons->addWidget(ok);
    buttons->addWidget(esc);
    layout->addLayout(buttons);
    ok->setDefault(true);  // Enter confirms
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(esc, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------- choice window

ChoiceWindow::ChoiceWindow(Desktop& desktop, ChoiceKind kind, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_kind(kind) {
    const bool vault = kind == ChoiceKind::GetSafe;
    const char* title = vault ? text::kGetSafeTitle : kind == ChoiceKind::GetUser ? text::kGetUserTitle
                                                                                  : text::kGetUserITitle;
    setObjectName(vault ? QStringLiteral("GetSafe") : kind == ChoiceKind::GetUser ? QStringLiteral("GetUser")
                                                                                  : QStringLiteral("GetUserI"));
    setLayoutDirection(Qt::RightToLeft);
    // The check choice is the one kind without this help topic.
    if (kind != ChoiceKind::GetUserI) bindHelpTopic(desktop, *this, 995);
    setWindowTitle(u(title));
    setAccessibleName(u(title));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(u(title));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* form = new QFormLayout;
    const QString choiceLabel = u(vault ? text::kVaultLabel : text::kUserLabel);
    m_choiceBox = box(vault ? "TXT_Melovin" : "TXT_USER", choiceLabel);
    m_plantBox = box("TXT_MIFAL", u(text::kPlantLabel));
    form->addRow(labelFor(choiceLabel, m_choiceBox), m_choiceBox);
    form->addRow(labelFor(u(text::kPlantLabel), m_plantBox), m_plantBox);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    // Its tool tip is the window's exit text; what it does is open the list.
    auto* list = button(QStringLiteral("..."), "CMD_IYUN", u(text::kExitTip), u("עיון ברשימה"));
    auto* ok = button(u(text::kOk), "CMD_ISHUR");
    auto* esc = button(u(text::kCancel), "cmdEsc", u(text::kExitTip));
    buttons->addWidget(list);
    buttons->addWidget(ok);
    buttons->addWidget(esc);
    layout->addLayout(buttons);
    // Enter confirms the choice; the list opens by its own button only.
    list->setAutoDefault(false);
    ok->setDefault(true);
    connect(list, &QPushButton::clicked, this, &ChoiceWindow::CMD_IYUN_Click);
    connect(ok, &QPushButton::clicked, this, &ChoiceWindow::CMD_ISHUR_Click);
    connect(esc, &QPushButton::clicked, this, &ChoiceWindow::reject);

    // Load.
    choice().clear();
    // The plant is settled before the window opens and cannot be changed in it; only the user or
    // vault is chosen here.
    m_plantBox->setText(q(choicePlantBox(desktop.state, kind)));
    Timer_Iyun.setSingleShot(true);
    connect(&Timer_Iyun, &QTimer::timeout, this, &ChoiceWindow::CMD_IYUN_Click);
    // Opens the list without a click. The timer can fire only once exec() runs the event loop, so
    // the choice window is already up and the list appears over it.
    Timer_Iyun.start(300);
}

// Returns a reference into the state, so assigning or clearing it is seen by the rest of the
// desktop at once. Both user kinds share one field.
std::string& ChoiceWindow::choice() {
    return m_kind == ChoiceKind::GetSafe ? m_desktop.state.Chosen_Vault_Id : m_desktop.state.Chosen_User_Id;
}

void ChoiceWindow::CMD_IYUN_Click() {
    // A click on the list button may come before the 300 ms are over. The list's exec() runs its
    // own event loop, in which the timer would still fire and open a second list on top.
    Timer_Iyun.stop();
    ChoiceListWindow list(m_desktop, choiceList(m_desktop.state, m_kind), this);
    list.exec();
    // reject() has already cleared the choice by then; going on could write the picked id back and
    // turn a cancel into an answer.
    if (m_closed) return;  // left while the list was closing
    // Leaving the list without a pick keeps an earlier choice. Cancelling the first list finds the
    // choice empty and cancels this window as well; after picking "12", reopening the list and
    // cancelling it, "12" stays and so does the window.
    if (list.chosen()) choice() = *list.chosen();
    if (choice().empty()) {
        reject();
        return;
    }
    m_choiceBox->setText(q(choice()));
    // Back from the list the keyboard is on the confirming button, so that
    // Enter takes the choice rather than opening the list again.
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("CMD_ISHUR"))) ok->setFocus();
}

void ChoiceWindow::CMD_ISHUR_Click() {
    // Back to CP1255, so that choiceOk gets its texts in the encoding the state uses.
    const std::string choiceText = platform::toCp1255(m_choiceBox->text());
    const std::string plantText = platform::toCp1255(m_plantBox->text());
    const ChoiceOk step = choiceOk(m_desktop.state, m_kind, choiceText, plantText);
    const bool vault = m_kind == ChoiceKind::GetSafe;
    auto tell = [this, vault](const char* message) {
        m_desktop.ui().message(platform::utf8ToCp1255(vault ? text::kGetSafeTitle : text::kGetUserMessageTitle),
                               platform::utf8ToCp1255(message), platform::DialogIcon::Information,
                               platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
    };
    switch (step) {
    // Both missing-value cases return without closing, so the operator can still complete the
    // choice or cancel.
    case ChoiceOk::NeedPlant:
        tell(text::kNeedPlant);
        m_plantBox->setFocus();
        return;
    case ChoiceOk::NeedChoice:
        tell(vault ? text::kNeedVault : text::kNeedUser);
        m_choiceBox->setFocus();
        return;
    case ChoiceOk::Confirm: {
        ConfirmWindow confirm(m_kind, m_choiceBox->text(), m_plantBox->text(), this);
        if (m_kind != ChoiceKind::GetSafe) bindHelpTopic(m_desktop, confirm, 995);  // Confirm has it, Confirms not
        // Refusing does not lead back to this window: it closes as accepted all the same, and the
        // emptied choice is what tells the caller that nothing was chosen.
        if (confirm.exec() != QDialog::Accepted) choice().clear();
        QDialog::accept();
        return;
    }
    // Nothing is left to store, as CMD_IYUN_Click put the id in the state when the row was picked.
    case ChoiceOk::Done:
        QDialog::accept();
        return;
    }
}

// Also called by CMD_IYUN_Click when no choice was made. The flag is for a list that may still be
// running its own loop above this window.
void ChoiceWindow::reject() {
    // The close box and Escape cancel as the exit button does.
    m_closed = true;
    // Without this a window cancelled within its first 300 ms could still have its list opened.
    Timer_Iyun.stop();
    choice().clear();
    QDialog::reject();
}

}  // namespace varno::desktop
