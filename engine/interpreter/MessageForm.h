#pragma once
// The information window: a small window with a centred read-only text,
// shown beside the engine window while the script goes on.

#include <QWidget>

#include "engine/interpreter/InfoWindow.h"

class QTextEdit;

namespace varno::interp {

class MessageForm : public QWidget, public InfoWindow {
    Q_OBJECT
public:
    explicit MessageForm(QWidget* owner);
    bool setText(std::string_view text) override;
    std::string text() const override;

private:
    QTextEdit* m_memo1;
};

}  // namespace varno::interp
