#include "desktop/main/FocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace varno::desktop {

namespace {

class FocusKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() == Qt::ToolTip ||
            window->windowType() == Qt::Popup)
            return false;
        if (event->type() == QEvent::Show) {
            // What had the keyboard in another window when this one opened.
            QWidget* had = QApplication::focusWidget();
            if (had && had->window() != window) m_left.insert(window, had);
            return false;
        }
        const QPointer<QWidget> had = m_left.take(window);
        if (!had) return false;
        // Once the closing window is gone and its own focus handling done.
        QTimer::singleShot(0, had, [had] {
            if (!had || !had->isVisible() || !had->isEnabled()) return;
            if (QWidget* active = QApplication::activeModalWidget(); active && active != had->window()) return;
            had->window()->activateWindow();
            had->setFocus(Qt::OtherFocusReason);
        });
        return false;
    }

private:
    QHash<QObject*, QPointer<QWidget>> m_left;
};

}  // namespace

void keepFocusAcrossWindows(QApplication& app) {
    static FocusKeeper* keeper = nullptr;
    if (keeper) return;
    keeper = new FocusKeeper(&app);
    app.installEventFilter(keeper);
}

}  // namespace varno::desktop
