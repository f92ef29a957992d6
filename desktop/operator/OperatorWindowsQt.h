#pragma once
// The operator's choice windows as Qt windows, right to left: GetUser,
// GetUserI and GetSafe with their list windows (ShowUser, ShowUsr,
// ShowSafe) and confirmations (Confirm, Confirms). They only show and
// forward; OperatorChoice decides.

#include <QDialog>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "desktop/operator/OperatorChoice.h"
#include "desktop/operator/OperatorSide.h"

class QLineEdit;
class QTableWidget;

namespace varno::desktop {

class Desktop;

std::unique_ptr<OperatorWindows> makeQtOperatorWindows(Desktop& desktop);

// A list window: a click on a row chooses it; an empty list shows its box
// and closes itself 200 ms later.
class ChoiceListWindow : public QDialog {
    Q_OBJECT
public:
    ChoiceListWindow(Desktop& desktop, ChoiceList list, QWidget* parent = nullptr);
    const std::optional<std::string>& chosen() const { return m_chosen; }

    QTimer Timer_Unload;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Desktop& m_desktop;
    ChoiceList m_list;
    QTableWidget* m_grid = nullptr;
    std::optional<std::string> m_chosen;
    bool m_shownOnce = false;
};

// Confirm (users) or Confirms (vault ids): OK keeps the choice, anything
// else drops it.
class ConfirmWindow : public QDialog {
    Q_OBJECT
public:
    ConfirmWindow(ChoiceKind kind, const QString& choice, const QString& plant, QWidget* parent = nullptr);
};

// GetUser, GetUserI or GetSafe: the list opens 300 ms after the window; OK
// checks the boxes; every way out but a confirmed OK leaves the choice empty.
class ChoiceWindow : public QDialog {
    Q_OBJECT
public:
    ChoiceWindow(Desktop& desktop, ChoiceKind kind, QWidget* parent = nullptr);

    QTimer Timer_Iyun;

    void CMD_IYUN_Click();
    void CMD_ISHUR_Click();

    void reject() override;

private:
    std::string& choice();

    Desktop& m_desktop;
    ChoiceKind m_kind;
    QLineEdit* m_choiceBox = nullptr;
    QLineEdit* m_plantBox = nullptr;
    bool m_closed = false;
};

}  // namespace varno::desktop
