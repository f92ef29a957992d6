#include "desktop/incoming/MsgFrm.h"

#include "desktop/main/FontScheme.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace varno::desktop {

namespace {

// The designed places, in twips on the inner panel of a form 5640 twips
// wide: left, top, width, height.
struct Place {
    int left, top, width, height;
};
constexpr int kFormWidth = 5640;
constexpr int kInset = 60;
constexpr Place kLabel2{240, 240, 4950, 465};
constexpr Place kLbl1{360, 720, 4335, 375};
constexpr Place kLbl2{480, 720, 4215, 375};
constexpr Place kYes{3840, 1200, 855, 945};
constexpr Place kNo{480, 1200, 855, 945};
constexpr Place kToList{480, 1200, 2895, 945};

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption.trimmed());
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption) {
    auto* lb = new QLabel(caption, parent);
    lb->setObjectName(QString::fromLatin1(name));
    lb->setAccessibleName(caption.trimmed());
    return lb;
}

QFrame* panel(QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setProperty("varnoPanel", true);
    // The panel style the main window's panels have.
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Raised);
    return f;
}

}  // namespace

MsgFrm::MsgFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MsgFrm"));
    setWindowTitle(QStringLiteral("העברת קבצים מורנו"));
    setAccessibleName(windowTitle());
    setLayoutDirection(Qt::RightToLeft);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral("QDialog { background-color: rgb(194, 199, 213); }"));

    m_outer = panel(this, "vsElastic0");
    m_inner = panel(m_outer, "vsElastic1");
    m_label2 = label(m_inner, "Label2", QStringLiteral("בשרת של ורנו ממתינים קבצים המיועדים עבורך"));
    m_label2->setAlignment(Qt::AlignCenter);
    m_label2->setWordWrap(true);
    m_label2->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
    m_label2->setStyleSheet(QStringLiteral("color: rgb(128, 0, 0); background-color: rgb(241, 245, 251);"));
    QFont plain(QStringLiteral("Arial"));
    plain.setPointSizeF(9.75);
    m_lbl1 = label(m_inner, "LBL1", QStringLiteral("האם ברצונך לטפל בהם כעת ? "));
    m_lbl2 = label(m_inner, "LBL2", QStringLiteral("האם ברצונך להוריד את כל הקבצים כעת ?  "));
    for (QLabel* l : {m_lbl1, m_lbl2}) {
        l->setFont(plain);
        l->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        l->setWordWrap(true);
    }
    m_lbl2->hide();
    m_yes = button(m_inner, "CMD_YES", QStringLiteral("כן"));
    m_no = button(m_inner, "CMD_NO", QStringLiteral("לא"));
    m_yesHorada = button(m_inner, "CMD_YES_HORADA", QStringLiteral("כן"));
    m_toVarnoftr = button(m_inner, "CMD_TO_VARNOFTR", QStringLiteral(" ברצוני לראות את רשימת הקבצים"));
    // The two "yes" buttons of the two steps are told apart by their descriptions.
    m_yes->setAccessibleDescription(m_lbl1->text().trimmed());
    m_yesHorada->setAccessibleDescription(m_lbl2->text().trimmed());
    m_yesHorada->hide();
    m_toVarnoftr->hide();

    // Form_Load: placed and sized by the screen, then the screen fonts.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->size() : QSize(800, 600);
    const double across = screenSize.width() / 9600.0;  // twips to pixels, scaled as designed
    const double down = screenSize.height() / 7200.0;
    m_across = across / 1.25;
    m_down = down / 1.25;
    m_answer = 0;
    Resize_Fonts(this, screenSize.height(), false);
    placeControls();
    // Centred on the main window (on the screen when it is not shown).
    QWidget* over = parent ? parent->window() : nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!over && w != this && w->isVisible() && w->objectName() == QLatin1String("VARNOFTR"))
            over = w;
    const QRect around = over ? over->frameGeometry() : screen ? screen->availableGeometry() : QRect(QPoint(), screenSize);
    move(around.center() - QPoint(width() / 2, height() / 2));

    connect(m_yes, &QPushButton::clicked, this, [this] { CMD_YES_Click(); });
    connect(m_no, &QPushButton::clicked, this, [this] { finish(0); });
    connect(m_toVarnoftr, &QPushButton::clicked, this, [this] { finish(1); });
    connect(m_yesHorada, &QPushButton::clicked, this, [this] { finish(2); });
    m_yes->setDefault(true);
    m_yes->setFocus();
}

void MsgFrm::placeControls() {
    const auto at = [this](const Place& p) {
        return QRect(qRound((p.left - kInset) * m_across), qRound((p.top - kInset) * m_down), qRound(p.width * m_across),
                     qRound(p.height * m_down));
    };
    int width = qRound(kFormWidth * m_across);
    // The heading keeps all its lines and the question its line: what a
    // larger font needs pushes the controls below down, and the form grows.
    QRect heading = at(kLabel2);
    const int headingNeeds = m_label2->heightForWidth(heading.width()) + 4;
    const int headingExtra = qMax(0, headingNeeds - heading.height());
    heading.setHeight(heading.height() + headingExtra);
    m_label2->setGeometry(heading);
    int questionExtra = 0;
    for (auto [l, p] : {std::pair{m_lbl1, kLbl1}, std::pair{m_lbl2, kLbl2}}) {
        QRect r = at(p).translated(0, headingExtra);
        questionExtra = qMax(questionExtra, l->heightForWidth(r.width()) + 2 - r.height());
        l->setGeometry(r);
    }
    questionExtra = qMax(0, questionExtra);
    for (QLabel* l : {m_lbl1, m_lbl2}) l->resize(l->width(), l->height() + questionExtra);
    const int shift = headingExtra + questionExtra;
    for (auto [b, p] : {std::pair{m_yes, kYes}, std::pair{m_no, kNo}, std::pair{m_yesHorada, kYes},
                        std::pair{m_toVarnoftr, kToList}}) {
        QRect r = at(p).translated(0, shift);
        // A caption wider than its place widens the button towards the form's middle.
        const int need = b->sizeHint().width();
        if (need > r.width()) r.setWidth(need);
        b->setGeometry(r);
    }
    // The form is as large as its controls need, with the margin above and
    // beside them below and beside them too (the designed height is the
    // outer one, title bar included: taken as the inside it left an empty
    // strip below the buttons).
    const int insetAcross = qRound(kInset * m_across), insetDown = qRound(kInset * m_down);
    int right = 0, bottom = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{m_label2, m_lbl1, m_lbl2, m_yes, m_no, m_yesHorada, m_toVarnoftr}) {
        right = qMax(right, w->geometry().right() + 1);
        bottom = qMax(bottom, w->geometry().bottom() + 1);
    }
    width = qMax(width, right + m_label2->x() + 2 * insetAcross);
    const int height = bottom + m_label2->y() + 2 * insetDown;
    m_outer->setGeometry(0, 0, width, height);
    m_inner->setGeometry(insetAcross, insetDown, width - 2 * insetAcross, height - 2 * insetDown);
    setFixedSize(width, height);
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
    // The next step's answer takes the keyboard: Enter downloads them all.
    m_yesHorada->setDefault(true);
    m_yesHorada->setFocus(Qt::OtherFocusReason);
}

void MsgFrm::finish(int answer) {
    m_answer = answer;
    accept();
}

}  // namespace varno::desktop
