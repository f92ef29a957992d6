#pragma once
// The engine's window: the log, a status line, a busy bar and Cancel, in a
// normal (sizeable, panels) or a graphic (frameless, fixed places) layout.
// It only shows and forwards; the run lives in ScriptVantrel.

#include <QWidget>

#include <string_view>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace varno::interp {

class ScriptVantrel;

class ScriptVantrelWindow : public QWidget {
    Q_OBJECT
public:
    explicit ScriptVantrelWindow(ScriptVantrel& frame);

    void setLayoutMode(int mode);  // 0 normal, 1 graphic
    void showStatus(std::string_view text);
    // The busy strip: shown or hidden, running or still.
    void setBusy(bool shown, bool running);
    // 0 the caption, 1 the caption repainted, 3 the maker's labels, 4 the Cancel buttons
    void setCaption(int what, std::string_view text);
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
