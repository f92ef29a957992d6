#include "desktop/main/FocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace varno::desktop {

namespace {

// A menu bar or a menu holds the keyboard only on the way to a command: the
// person's place is the control before it.
bool onTheWay(const QWidget* w) { return qobject_cast<const QMenuBar*>(w) || qobject_cast<const QMenu*>(w); }

class FocusKeeper : public QObject {
public:
    explicit FocusKeeper(QApplication& app) : QObject(&app) {
        connect(&app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now && !onTheWay(now)) m_lastControl.insert(now->window(), now);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() == Qt::ToolTip ||
            window->windowType() == Qt::Popup)
            return false;
        if (event->type() == QEvent::Show) {
            // What had the keyboard in another window when this one opened;
            // past a menu, the control the person left for it.
            QWidget* had = QApplication::focusWidget();
            if (!had || onTheWay(had)) {
                QWidget* from = had ? had->window() : QApplication::activeWindow();
                had = from && from != window ? m_lastControl.value(from).data() : nullptr;
            }
            if (had && had->window() != window) m_left.insert(window, had);
            return false;
        }
        const QPointer<QWidget> had = m_left.take(window);
        m_lastControl.remove(window);
        if (!had) return false;
        // Once the closing window is gone and its own focus handling done.
        QTimer::singleShot(0, had, [had] {
            if (!had || !had->isVisible() || !had->isEnabled()) return;
            QWidget* home = had->window();
            if (QWidget* active = QApplication::activeModalWidget(); active && active != home) return;
            home->activateWindow();
            // The window put the keyboard somewhere itself when the box
            // closed (a field selected again for the person to retype): that
            // place stands.
            QWidget* chosen = home->focusWidget();
            if (chosen && chosen != had && !onTheWay(chosen) && chosen->isVisible() && chosen->isEnabled()) return;
            had->setFocus(Qt::OtherFocusReason);
        });
        return false;
    }

private:
    QHash<QObject*, QPointer<QWidget>> m_left;
    QHash<QObject*, QPointer<QWidget>> m_lastControl;  // each window's last control with the keyboard
};

}  // namespace

void keepFocusAcrossWindows(QApplication& app) {
    static FocusKeeper* keeper = nullptr;
    if (keeper) return;
    keeper = new FocusKeeper(app);
    app.installEventFilter(keeper);
}

}  // namespace varno::desktop
