#pragma once
// MsgFrm: the question at the end of a server check when files wait at the
// bureau and the user downloads them himself. First step: deal with them
// now? Second step: download them all now, or see the list. Its answer:
// 0 not now (also when closed by its frame), 1 show the list, 2 download all.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace varno::desktop {

class MsgFrm : public QDialog {
    Q_OBJECT
public:
    explicit MsgFrm(QWidget* parent = nullptr);
    int answer() const { return m_answer; }

private:
    void CMD_YES_Click();
    void finish(int answer);
    // The designed places scaled with the form; labels keep their whole text.
    void placeControls();

    int m_answer = 0;
    double m_across = 1.0; // pixels per designed twip
    double m_down = 1.0;
    QFrame* m_outer = nullptr;
    QFrame* m_inner = nullptr;
    QLabel* m_label2 = nullptr;
    QLabel* m_lbl1 = nullptr;
    QLabel* m_lbl2 = nullptr;
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
    QPushButton* m_yesHorada = nullptr;
    QPushButton* m_toVarnoftr = nullptr;
};

}  // namespace varno::desktop
