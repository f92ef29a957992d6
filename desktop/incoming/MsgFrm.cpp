#include "desktop/incoming/MsgFrm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace varno::desktop {

namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int l, int t, int w, int h) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption.trimmed());
    b->setGeometry(l / 15, t / 15, w / 15, h / 15);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, int l, int t, int w, int h) {
    auto* lb = new QLabel(caption, parent);
    lb->setObjectName(QString::fromLatin1(name));
    lb->setAccessibleName(caption.trimmed());
    lb->setGeometry(l / 15, t / 15, w / 15, h / 15);
    return lb;
}

}  // namespace

MsgFrm::MsgFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MsgFrm"));
    setWindowTitle(QStringLiteral("העברת קבצים מורנו"));
    setAccessibleName(windowTitle());
    setLayoutDirection(Qt::RightToLeft);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral("QDialog { background-color: rgb(194, 199, 213); }"));
    // Sized to the screen as designed: 5640 x 2955 twips on a 9600 x 7200 screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double wr = screen ? screen->size().width() * 15 / 9600.0 : 1.0;
    const double hr = screen ? screen->size().height() * 15 / 7200.0 : 1.0;
    setFixedSize(static_cast<int>(wr * 5640 / 1.25 / 15), static_cast<int>(hr * 2955 / 1.25 / 15));

    m_label2 = label(this, "Label2", QStringLiteral("בשרת של ורנו ממתינים קבצים המיועדים עבורך"), 240, 240, 4950, 465);
    m_label2->setAlignment(Qt::AlignCenter);
    m_label2->setWordWrap(true);
    QFont big(QStringLiteral("Arial"), 12, QFont::Bold);
    m_label2->setFont(big);
    m_label2->setStyleSheet(QStringLiteral("color: rgb(128, 0, 0); background-color: rgb(241, 245, 251);"));
    m_lbl1 = label(this, "LBL1", QStringLiteral("האם ברצונך לטפל בהם כעת ? "), 360, 720, 4335, 375);
    m_lbl2 = label(this, "LBL2", QStringLiteral("האם ברצונך להוריד את כל הקבצים כעת ?  "), 480, 720, 4215, 375);
    m_lbl2->hide();
    // Right to left: the designed left edges count from the form's right side.
    m_yes = button(this, "CMD_YES", QStringLiteral("כן"), 3840, 1200, 855, 945);
    m_no = button(this, "CMD_NO", QStringLiteral("לא"), 480, 1200, 855, 945);
    m_yesHorada = button(this, "CMD_YES_HORADA", QStringLiteral("כן"), 3840, 1200, 855, 945);
    m_toVarnoftr =
        button(this, "CMD_TO_VARNOFTR", QStringLiteral(" ברצוני לראות את רשימת הקבצים"), 480, 1200, 2895, 945);
    // The two "yes" buttons of the two steps are told apart by their descriptions.
    m_yes->setAccessibleDescription(m_lbl1->text().trimmed());
    m_yesHorada->setAccessibleDescription(m_lbl2->text().trimmed());
    m_yesHorada->hide();
    m_toVarnoftr->hide();

    connect(m_yes, &QPushButton::clicked, this, [this] { CMD_YES_Click(); });
    connect(m_no, &QPushButton::clicked, this, [this] { finish(0); });
    connect(m_toVarnoftr, &QPushButton::clicked, this, [this] { finish(1); });
    connect(m_yesHorada, &QPushButton::clicked, this, [this] { finish(2); });
}

void MsgFrm::CMD_YES_Click() {
    m_lbl1->hide();
    m_lbl2->show();
    m_yes->hide();
    m_yes->setEnabled(false);
    m_no->hide();
    m_no->setEnabled(false);
    m_toVarnoftr->show();
    m_yesHorada->show();
}

void MsgFrm::finish(int answer) {
    m_answer = answer;
    accept();
}

}  // namespace varno::desktop
