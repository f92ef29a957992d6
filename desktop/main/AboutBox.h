#pragma once
// The about box aboutFtr: the program's name, the date and time of the
// program file and the edition, right to left, with its OK button.

#include <QDialog>

class QLabel;

namespace varno::desktop {

class Desktop;

class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(Desktop& desktop, QWidget* parent = nullptr);
    QLabel* lblDate() const { return m_date; }
    QLabel* lblVer() const { return m_version; }

private:
    QLabel* m_date = nullptr;
    QLabel* m_version = nullptr;
};

} // namespace varno::desktop
