#pragma once
// The engine's window: the log, a status line, a busy bar and Cancel, in a
// normal (sizeable, panels) or a graphic (frameless, fixed places) layout.
// It only shows and forwards; the run lives in ScriptVantrel.

#include <QWidget>

#include <string_view>

#include "engine/interpreter/EngineWindows.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace varno::interp {

class ScriptVantrel;

class ScriptVantrelWindow : public QWidget, public EngineWindow {
    Q_OBJECT
public:
    explicit ScriptVantrelWindow(ScriptVantrel& frame);

    void setLayoutMode(int mode) override;  // 0 normal, 1 graphic
    void showStatus(std::string_view text) override;
    // The busy strip: shown or hidden, running or still.
    void setBusy(bool shown, bool running) override;
    // 0 the caption, 1 the caption repainted, 3 the maker's labels, 4 the Cancel buttons
    void setCaption(int what, std::string_view text) override;
    void showWindow() override { show(); }
    bool windowShown() const override { return isVisible(); }
    void minimizeWindow() override { showMinimized(); }
    void restoreWindow() override { showNormal(); }
    void moveWindow(int left, int top) override { move(left, top); }
    int windowLeft() const override { return x(); }
    int windowTop() const override { return y(); }
    void repaintWindow() override { repaint(); }
    void refreshLog();

    QPlainTextEdit* logView() const { return m_memLogWin; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildNormalLayout();

    ScriptVantrel& m_frame;
    QVBoxLayout* m_logBox = nullptr;
    QVBoxLayout* m_labelBox = nullptr;
    QVBoxLayout* m_bottomBox = nullptr;
    QWidget* m_pnlBackground;
    QWidget* m_pnlTop;
    QWidget* m_pnlBottom;
    QWidget* m_pnlLabel;
    QPlainTextEdit* m_memLogWin;
    QLabel* m_label1;
    QLabel* m_labelFill;  // the maker's caption of the graphic layout
    QLabel* m_lblKelmora;  // the maker's label of the normal layout
    QProgressBar* m_animate1;
    QPushButton* m_button1;    // Cancel of the graphic layout
    QPushButton* m_btnCancel;  // Cancel of the normal layout
};

}  // namespace varno::interp
