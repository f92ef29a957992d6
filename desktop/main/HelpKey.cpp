/*
 * Binds F1 through a shortcut the window owns, so the binding ends with it.
 */
#include "desktop/main/HelpKey.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "desktop/main/Desktop.h"

namespace varno::desktop {

void bindHelpTopic(Desktop& d, QWidget& window, int topic) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), &window);
    key->setContext(Qt::WindowShortcut);
    // `d` is captured by reference and must outlive the window.
    QObject::connect(key, &QShortcut::activated, &window,
                     [&d, topic] { d.guarded([&d, topic] { d.Show_Help(d.state.Help_File_Name, topic); }); });
}

}  // namespace varno::desktop
