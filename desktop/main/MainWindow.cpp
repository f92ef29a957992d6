/*
 * Builds the main window from named controls and translates between them and the Desktop, which
 * addresses them by name and in CP1255 text. The constructor creates the menus and the two sides,
 * collects the named objects in m_controls, and only then connects events, so a control added
 * later is not wired by itself. Clicks go through personCommand to Desktop::runCommand, list
 * events to MainCommands. While a command runs a counter marks the person as busy; when it or a
 * dialog ends, drainSoon schedules the waiting messages. Placement, printing and closing are
 * handled here too.
 */
#include "desktop/main/MainWindow.h"

#include "desktop/main/AboutBox.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/FocusReturn.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/GridTableModel.h"
#include "desktop/main/ListCellDelegate.h"
#include "desktop/main/ListPrinter.h"
#include "desktop/main/ListView.h"
#include "desktop/main/MainCommands.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

namespace varno::desktop {

// A dialog or box of the program closing leaves the person free, perhaps:
// the window then tells what waited.
class PersonFreeWatch : public QObject {
public:
    // The watch is a child of the window, yet the window's destructor deletes it earlier, while
    // the window can still be called.
    explicit PersonFreeWatch(MainWindow& window) : QObject(&window), m_window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application and sees the events of all objects, so the type is
        // tested first. isWidgetType must come before the cast, as objects that are not widgets
        // pass here as well.
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && watched != &m_window)
            m_window.drainSoon();
        // The watch only looks on: returning true would swallow the event for its receiver.
        return false;
    }

private:
    MainWindow& m_window;
};

namespace {

using platform::fromCp1255;
using platform::toCp1255;

// The names double as object names and as the control names of controlTable, through which a click
// finds its routine.
struct MenuItem {
    const char* name; // nullptr: a separator (sepName names it, when it is shown or hidden)
    const char* caption;
    const char* sepName = nullptr;
};

// With no items the entry becomes a plain command in the menu bar, as MNU_HAGDAROT does; otherwise
// it opens a menu.
struct MenuSpec {
    const char* name;
    const char* caption;
    std::vector<MenuItem> items;
};

// The order here is the order on the screen. A separator that may have to disappear together with
// its item needs a sepName, such as MNU_SEP_PRIKAT_SHEONIM, because setControlVisible reaches
// objects by name; the others stay unnamed.
const std::vector<MenuSpec>& menuTree() {
    static const std::vector<MenuSpec> menus = {
        {"MNU_FILES_IN",
         "קבצים נכנסים   ",
         {{"MNU_FILE_IN_BDIKA", "בירור האם ישנם קבצים להורדה מהשרת בורנו"},
          {"MNU_FILE_IN_BDIKA_SAS", "בירור האם ישנם קבצי SAS70 להורדה מהשרת בורנו"},
          {nullptr, nullptr},
          {"MNU_FILE_IN_DOWNLOAD", "הורדת קבצים מהשרת בורנו"},
          {nullptr, nullptr},
          {"MNU_FILE_IN_ERASE", "מחיקת שורות מרשימת קבצים נכנסים"},
          {"MNU_FILE_IN_SAVE_AS", "העברת קבצים מתיקיית קבצים נכנסים אל תיקיית יעד"},
          {nullptr, nullptr},
          {"MNU_FILE_IN_DONT_DOWNLOAD", "מחיקת קובץ מרשימת הקבצים הממתינים להורדה"},
          {nullptr, nullptr},
          {"MNU_FILE_IN_PRINT_LIST", "הדפסת רשימת קבצים נכנסים"},
          {nullptr, nullptr},
          {"MNU_FILE_IN_DOWNLOAD_TEST_HAFAZA", "ניסוי הפצת תוכנה"},
          {nullptr, nullptr, "MNU_SEP_PRIKAT_SHEONIM"},
          {"MNU_FILE_IN_PRIKAT_SHEONIM", "פריקת שעוני נוכחות"},
          {nullptr, nullptr, "MNU_SEP_PRIKAT_SHEONIM_OCHEL"},
          {"MNU_FILE_IN_PRIKAT_SHEONIM_OCHEL", "פריקת שעוני אוכל"},
          {nullptr, nullptr},
          {"MNU_IN_AUTOSIZE", "התאמת רוחב עמודות"},
          {nullptr, nullptr},
          {"MNU_FILE_IN_EXIT", "יציאה"}}},
        {"MNU_FILES_OUT",
         "קבצים יוצאים  ",
         {{"MNU_FILE_OUT_OPEN", "הוספת קובץ לרשימת  קבצים המיועדים לשיגור לורנו"},
          {"MNU_FILE_OUT_ERASE", "מחיקת שורות מרשימת  קבצים המיועדים לשיגור לורנו"},
          {nullptr, nullptr},
          {"MNU_OUT_ZIP_7XX", "הוספת קבצי 7XX לרשימת הקבצים לשיגור לורנו "},
          {"MNU_OUT_ZIP_TAVLAOT_MURHAVOT", "הוספת קבצי טבלאות מורחבות לרשימת הקבצים לשיגור לורנו"},
          {nullptr, nullptr},
          {"MNU_FILE_OUT_SEND", "שיגור קבצים מסומנים לורנו"},
          {"MNU_FILE_OUT_SEND_ALL", "שיגור כל הקבצים שטרם שוגרו"},
          {nullptr, nullptr},
          {"MNU_FILE_OUT_SAVEGRID_AS_TEXT", "שמירת רשימת קבצים יוצאים בקובץ טקסט"},
          {"MNU_FILE_OUT_PRINT_LIST", "הדפסת רשימת קבצים יוצאים"},
          {nullptr, nullptr},
          {"MNU_OUT_AUTOSIZE", "התאמת רוחב עמודות"},
          {nullptr, nullptr},
          {"MNU_FILE_OUT_EXIT", "יציאה"}}},
        {"MNU_HAGDAROT", "הגדרות   ", {}},
        {"MNU_FROM_VARNO",
         "  שיגור קבצים מ/לורנו   ",
         {{"MNU_FILE_OUT_LIST_FROM_VARNO", "הוספת קובץ לרשימת קבצים לשיגור מורנו"},
          {"MNU_FILE_OUT_HOSAFAT_TIKIYA_LARESHIMA", "הוספת תיקייה לרשימת קבצים לשיגור מורנו"},
          {"MNU_FILE_OUT_7XX_FROM_VARNO", "הוספת קבצי 7XX לרשימת הקבצים לשיגור ללקוח"},
          {"MNU_FILE_OUT_BAKASHAT_IDKUN_GIRSA", "הוספת קובץ בקשה לעדכון גירסה אצל לקוח"},
          {nullptr, nullptr},
          {"MNU_FILE_OUT_SEND_FROM_VARNO", "שיגור קבצים מורנו אל הלקוח"},
          {nullptr, nullptr},
          {"MNU_CHECK_SERVER_FOR_VARNO", "בדיקה האם הלקוח שיגר קבצים לורנו"},
          {"MNU_GET_FILES_FOR_VARNO", "הורדת קבצים מסומנים  "},
          {nullptr, nullptr},
          {"MNU_Reshima_For_Melovin", "הוספת קובץ לרשימת קבצים לשיגור דרך מלובין"},
          {"MNU_Shigur_Derech_Melovin", "שיגור קבצים ללקוח דרך מלובין"}}},
        {"MNU_ZANDLOR",
         "זנדלור",
         {{"MNU_ZANDLOR_HOSAFAT_KOVETS_LARESHIMA", "הוספת קובץ לרשימת קבצים לשיגור מורנו"},
          {nullptr, nullptr},
          {"MNU_ZANDLOR_HOSAFAT_TIKIYA_LARESHIMA", "הוספת תיקייה לרשימת קבצים לשיגור מורנו"},
          {nullptr, nullptr},
          {"MNU_ZANDLOR_SHIGUR", "שיגור קבצים מורנו אל הלקוח"}}},
        {"MNU_TAHZUKA",
         "תחזוקה  ",
         {{"MNU_TAHZUKA_SHOW_HISTORY_TXT", "עיון בקובץ VARNOFTP.HISTORY.TXT"},
          {"MNU_TAHZUKA_SHOW_HISTORY_OLD", "עיון בקובץ VARNOFTP.HISTORY.OLD"},
          {"MNU_TAHZUKA_BROWSE_GUIVARNO", "עיון בתיקיית GUIVARNO"},
          {nullptr, nullptr},
          {"MNU_TAHZUKA_CREATE_TEST_FILE", "יצירת קובץ ניסוי בתיקיית שיגור אוטומטי"},
          {"MNU_TAHZUKA_CREATE_READY_DAT", " יצירת קובץ READY.DAT"},
          {"MNU_TAHZUKA_CREATE_READY_NOW", "יצירת קובץ  READY.NOW"},
          {"MNU_TAHZUKA_HAKDAMAT_MOED_SHIGUR", "הקדמת זמן השיגור האוטומטי"},
          {nullptr, nullptr},
          {"MNU_TAHZUKA_BROWSE_TOVARNO", "עיון בתיקיית שיגור אוטמטי"},
          {"MNU_TAHZUKA_BROWSE_NOHEHUT", "עיון בתיקיית קבצי נוכחות"},
          {"MNU_TAHZUKA_BROWSE_FROMVARNO", "עיון בתיקיית קבצים נכנסים"},
          {"MNU_TYAHZUKA_BROWSE_FIMVARNOTST", "עיון בתיקיית קבצי טסט נכנסים"},
          {nullptr, nullptr},
          {"MNU_TAHZUKA_TEST_EMAIL", "ניסוי שיגור דואר אלקטרוני"},
          {"MNU_SEND_LOGS_BY_EMAIL_TO_VARNO", "שיגור קבצי LOG לורנו בדואר אלקטרוני"},
          {"MNU_SEND_YOMANIM_BY_EMAIL_TO_VARNO", "שיגור יומני קבצים יוצאים ונכנסים לורנו בדואר אלקטרוני"},
          {nullptr, nullptr},
          {"MNU_TAHZUKA_SHOW_LOG", "עיון ביומן שיגור אוטומטי"},
          {"MNU_TAHZUKA_SHOW_FTPEVENT_LOG", "עיון בקובץ FTPEVENT.LOG"}}},
        {"MNU_HELP1",
         "עזרה",
         {{"MNU_HELP", "עזרה - העברת קבצים"},
          {"MNU_HELP_KLITA_OTOTMATIT", "קליטה אוטומטית בורנו"},
          {nullptr, nullptr},
          {"MNU_HELP_NEWS", "מה חדש בממשק להעברת קבצים"},
          {nullptr, nullptr},
          {"MNU_HELP_ABOUT", "אודות שיגור קבצים"}}},
    };
    return menus;
}

// The button has no parent yet; the layout it is added to gives it one. A null or empty tip sets
// none, and nameForAccessibility relies on that when it chooses between a tool tip and a word.
QPushButton* makeButton(const char* name, const char* caption, const char* tip) {
    auto* b = new QPushButton(QString::fromUtf8(caption));
    b->setObjectName(QString::fromLatin1(name));
    if (tip && *tip)
        b->setToolTip(QString::fromUtf8(tip));
    return b;
}

// The object name is the handle by which the Desktop and the event filter know the panel, so it
// must be unique in the window.
QFrame* makePanel(const char* name) {
    auto* f = new QFrame;
    f->setObjectName(QString::fromLatin1(name));
    f->setProperty("varnoPanel", true);
    f->setFrameShape(QFrame::StyledPanel);
    return f;
}

// Without a text the label starts empty, which suits the values that setControlText fills in
// later.
QLabel* makeLabel(const char* name, const char* text = "") {
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// The text a message panel carries (its caption, set through the panel's name).
QLabel* panelCaption(QFrame* panel) {
    // The panel remembers its label in a property, so that setControlText("Msg_In", ...) finds the
    // text although Msg_In itself is only a frame. The caller must still put the label into the
    // panel's layout, which makes the panel its parent.
    auto* l = new QLabel;
    l->setObjectName(panel->objectName() + QStringLiteral("_TEXT"));
    l->setAlignment(Qt::AlignCenter);
    // Stored as a QObject pointer because captionOf reads the property back as exactly that type;
    // another type would give it a null pointer.
    panel->setProperty("varnoCaption", QVariant::fromValue(static_cast<QObject*>(l)));
    return l;
}

// A caption's label of a panel, or nullptr.
QLabel* captionOf(QObject* o) { return o ? qobject_cast<QLabel*>(o->property("varnoCaption").value<QObject*>()) : nullptr; }

// " 25 %": the fill value of a progress bar's caption.
int percentOf(const QString& caption) {
    // Takes the digits the caption begins with, after its blanks: " 25 %" gives 25 and "150 %" is
    // cut to 100. A caption without leading digits leaves an empty string, which toInt turns into
    // 0.
    QString digits;
    for (QChar c : caption.trimmed()) {
        if (!c.isDigit()) break;
        digits += c;
    }
    return qBound(0, digits.toInt(), 100);
}

// Sets what the three lists have in common: whole rows are selected, several at a time with Ctrl
// or Shift, for the commands that work on marked files.
QTableView* makeList(const char* name) {
    auto* v = new ListView;
    v->setObjectName(QString::fromLatin1(name));
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->verticalHeader()->setVisible(false);
    v->setAlternatingRowColors(true);
    // Tab and Shift+Tab leave the list for the next control; the arrows move within it.
    v->setTabKeyNavigation(false);
    // The view does not take ownership of a delegate; making it the view's child does.
    v->setItemDelegate(new ListCellDelegate(v));
    return v;
}

} // namespace

// The order matters: the menus and sides must exist before the search for named objects, that
// search before the wiring, and m_built must be set last of all, since resizeEvent relies on it.
MainWindow::MainWindow(Desktop& desktop, QWidget* parent) : QMainWindow(parent), m_desktop(desktop) {
    setObjectName(QStringLiteral("VARNOFTR"));
    setLayoutDirection(Qt::RightToLeft);
    // printList calls this to get a printer. Its false ends the print as Cancelled, which
    // MainCommands does not log, so the lack of a screen is written to the log here.
    choosePrinter = [this](QPrinter& printer) {
        if (!platform::canShowDialogs()) {
            m_desktop.Write_Log("0000", "The print dialog cannot be shown: no screen - nothing was printed");
            return false;
        }
        return askForPrinter(printer);
    };
    // The class has its own setWindowTitle for CP1255 text; the base version is named because this
    // title is a QString.
    QMainWindow::setWindowTitle(QString::fromUtf8("העברת קבצים אל ומורנו באמצעות FTP"));
    // With a QCoreApplication or QGuiApplication the cast gives nullptr, and neither the focus
    // handling nor the watch is installed.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        keepFocusAcrossWindows(*app);
        m_freeWatch = new PersonFreeWatch(*this);
        app->installEventFilter(m_freeWatch);
    }
    buildMenus();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);

    // The top strip.
    auto* strip = makePanel("vsElastic0");
    auto* top = new QHBoxLayout(strip);
    // The index is captured by value, as the loop variable is gone by the time a tab is clicked.
    for (int i = 0; i < 2; ++i) {
        m_tabs[i] = makeButton(i == 0 ? "cmdMainTab(0)" : "cmdMainTab(1)", i == 0 ? "קבצים נכנסים" : "קבצים יוצאים",
                               "");
        m_tabs[i]->setMinimumWidth(120);
        connect(m_tabs[i], &QPushButton::clicked, this, [this, i] { cmdMainTab_Click(i); });
        top->addWidget(m_tabs[i]);
    }
    top->addSpacing(16);
    // Captions and values alternate. The captions are fixed, the values start empty, and
    // nameForAccessibility ties each pair together by these names.
    for (auto [name, caption] : {std::pair{"LBL_MIFAL_T", "מפעל:"}, std::pair{"Lbl_Mifal", ""},
                                 std::pair{"LBL_HDR_T", "HDR:"}, std::pair{"Lbl_Hdr", ""},
                                 std::pair{"LBL_USER_T", "משתמש:"}, std::pair{"Lbl_User", ""},
                                 std::pair{"LBL_HODESH_T", "חודש:"}, std::pair{"Lbl_Hodesh", ""}}) {
        top->addWidget(makeLabel(name, caption));
    }
    auto* pratim = makeLabel("LBL_PRATIM");
    pratim->setVisible(false);
    top->addWidget(pratim);
    top->addStretch(1);
    auto* serverLabel = makeLabel("Lbl_Ftp_Server");
    serverLabel->setVisible(false);
    top->addWidget(serverLabel);
    auto* help = makeButton("Tb_Help", "?", "עזרה");
    top->addWidget(help);
    auto* exit = makeButton("CMD_BITUL_IN", "X", "יציאה");
    top->addWidget(exit);
    auto* logo = new QPushButton(QStringLiteral("VARNO"));
    logo->setObjectName(QStringLiteral("Image2"));
    logo->setFlat(true);
    connect(logo, &QPushButton::clicked, this, [this] { Image2_Click(); });
    top->addWidget(logo);
    layout->addWidget(strip);

    m_pnlIn = buildIncomingSide();
    m_pnlOut = buildOutgoingSide();
    // Both sides get the same stretch, but cmdMainTab_Click hides one of them, so the other takes
    // the whole space below the strip.
    layout->addWidget(m_pnlIn, 1);
    layout->addWidget(m_pnlOut, 1);
    setCentralWidget(central);

    // This must follow setCentralWidget: until then the strip and the sides are not children of
    // the window and would be missed. If two objects share a name, emplace keeps the first.
    for (QObject* o : findChildren<QObject*>())
        if (!o->objectName().isEmpty())
            m_controls.emplace(o->objectName().toStdString(), o);
    // Every item and button runs the command a part registered under its name.
    for (auto& [name, object] : m_controls) {
        // The lambdas need a copy of their own, which lives as long as the connection.
        const std::string key = name;
        // Menus are neither actions nor buttons and get no command. The two tabs and Image2 are
        // buttons with names, so their clicks also reach runCommand, after the handler connected
        // to them above.
        if (auto* a = qobject_cast<QAction*>(object))
            connect(a, &QAction::triggered, this, [this, key] { personCommand([&] { m_desktop.runCommand(key); }); });
        else if (auto* b = qobject_cast<QPushButton*>(object))
            connect(b, &QPushButton::clicked, this, [this, key] { personCommand([&] { m_desktop.runCommand(key); }); });
    }
    wireListEvents();
    nameForAccessibility();
    // From here on resize events may touch the panels and tabs; before this line some of the
    // pointers were not set yet.
    m_built = true;
    cmdMainTab_Click(0);
}

// Connects the lists, panels and hover buttons. Double clicks and clicks arrive as signals, while
// pointer moves, presses on panels and Enter have no fitting signal and go through eventFilter.
void MainWindow::wireListEvents() {
    // Routines of the lists' clicks and moves, run when the commands are installed.
    auto run = [this](auto work) {
        // The commands are looked up at each event, not once at wiring, because they may be
        // installed after the window is built. Until then the events do nothing.
        if (MainCommands* commands = mainCommands(m_desktop))
            personCommand([&] { m_desktop.guarded([&] { work(*commands); }); });
    };
    // Activation is a double click or Enter on the current row.
    connect(m_vsIn, &QAbstractItemView::activated, this,
            [run](const QModelIndex& i) { run([&](MainCommands& c) { c.VsIn_DblClick(i.row() + 1); }); });
    // The model counts data rows from 0 and the lists from 1, so the first file is model row 0 and
    // list row 1. The column passes unchanged.
    connect(m_vsOut, &QAbstractItemView::activated, this, [run](const QModelIndex& i) {
        run([&](MainCommands& c) { c.VsOut_DblClick(i.row() + 1, i.column()); });
    });
    connect(m_vsOut, &QAbstractItemView::clicked, this, [run](const QModelIndex& i) {
        run([&](MainCommands& c) { c.VsOut_Click(i.row() + 1, i.column()); });
    });
    // Enter on an outgoing cell is its click too (the feedback viewer of
    // the SAS70 column opens by keyboard); see eventFilter.
    m_vsOut->installEventFilter(this);
    // Without tracking Qt reports moves only while a mouse button is held, and the tool tips would
    // not follow the pointer.
    m_vsIn->setMouseTracking(true);
    // The mouse events of a scrolling view arrive at its viewport, so a filter on the view itself
    // would miss the moves.
    m_vsIn->viewport()->installEventFilter(this);
    for (const char* name : {"MSG_LOGS", "Msg_In", "Msg_Out", "vsElastic_Varno", "vsElastic_In"})
        if (QWidget* panel = control(name))
            panel->installEventFilter(this);
    for (const char* name : kHoverButtons)
        if (QPushButton* b = button(name)) {
            b->setMouseTracking(true);
            // eventFilter knows the hover buttons by this mark, since the filter is also installed
            // on the buttons that have no hover focus.
            b->setProperty("varnoHover", true);
            b->installEventFilter(this);
        }
    for (QPushButton* b : findChildren<QPushButton*>())
        b->installEventFilter(this); // once per object, however often installed
}

// Serves several kinds of objects, told apart by identity, type or property. Only Enter on a
// button is consumed; everything else is handed on, so the widgets still do their own work with
// the event.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Enter presses the focused button, as in every dialog of the platform.
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* b = qobject_cast<QPushButton*>(watched);
        // Enter on the number pad carries KeypadModifier, so that one is masked out. With Ctrl,
        // Alt or Shift held the key is left to others, and a disabled button does not react.
        if (b && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && b->isEnabled()) {
            // click() emits the same signal as the mouse, so the command takes the usual way. The
            // event ends here, before the button could handle the key too.
            b->click();
            return true;
        }
    }
    // The button's Enter above works without the commands; everything below needs them.
    MainCommands* commands = mainCommands(m_desktop);
    if (!commands)
        return QMainWindow::eventFilter(watched, event);
    const std::string name = watched->objectName().toStdString();
    if (watched == m_vsOut && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex at = m_vsOut->currentIndex();
        // The event is not consumed, so the view goes on to activate the row and VsOut_DblClick
        // runs as well. The two do not collide: the click acts on column 15 and the double click
        // on columns 0 and 1.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && at.isValid())
            m_desktop.guarded([&] { commands->VsOut_Click(at.row() + 1, at.column()); });
    } else if (watched == m_vsIn->viewport() && event->type() == QEvent::MouseMove) {
        // The position is relative to the viewport, which is what indexAt expects. Over the blank
        // area below the last row the index is invalid and nothing is called.
        const QModelIndex at = m_vsIn->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (at.isValid())
            m_desktop.guarded([&] { commands->VsIn_MouseMove(at.row() + 1, at.column()); });
    } else if (event->type() == QEvent::MouseButtonPress && qobject_cast<QFrame*>(watched)) {
        // A press on a label inside the panel that the label leaves unhandled is passed up by Qt,
        // so clicking the text counts as clicking the panel. panelClick ignores names it does not
        // know.
        m_desktop.guarded([&] { commands->panelClick(name); });
    } else if (auto* b = qobject_cast<QPushButton*>(watched); b && b->property("varnoHover").toBool()) {
        // A move counts like an entry: if the button loses the focus while the pointer stays on
        // it, the next move takes the focus back. In between, the flag in MainCommands keeps
        // further moves from setting it again.
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
            if (commands->listButtonHover(name))
                b->setFocus(Qt::MouseFocusReason);
        } else if (event->type() == QEvent::FocusOut) {
            commands->listButtonFocusLost(name);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Text crosses this border as CP1255 and becomes a QString here. A name that belongs to neither a
// widget nor an action is passed over.
void MainWindow::setControlToolTip(std::string_view name, const std::string& text) {
    if (auto* w = qobject_cast<QWidget*>(find(name)))
        w->setToolTip(fromCp1255(text));
    else if (auto* a = qobject_cast<QAction*>(find(name)))
        a->setToolTip(fromCp1255(text));
}

std::string MainWindow::controlToolTip(std::string_view name) const {
    if (auto* w = qobject_cast<QWidget*>(find(name)))
        return toCp1255(w->toolTip());
    if (auto* a = qobject_cast<QAction*>(find(name)))
        return toCp1255(a->toolTip());
    return {};
}

MainWindow::~MainWindow() {
    delete m_freeWatch;  // before the windows close: their hiding is no person's any more
}

// Turns menuTree into actions and menus. The commands are not connected here but in the
// constructor, which finds the actions by the object names given now.
void MainWindow::buildMenus() {
    for (const MenuSpec& menuEntry : menuTree()) {
        if (menuEntry.items.empty()) {
            // A menu without items is a command of the menu bar itself: Qt
            // never opens an empty menu, so a click must reach the action.
            QAction* a = menuBar()->addAction(QString::fromUtf8(menuEntry.caption));
            a->setObjectName(QString::fromLatin1(menuEntry.name));
            continue;
        }
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(menuEntry.caption));
        menu->setObjectName(QString::fromLatin1(menuEntry.name));
        // A menu and its entry in the bar are two objects. The suffix keeps their names apart, so
        // that the plain name leads to the QMenu.
        menu->menuAction()->setObjectName(QString::fromLatin1(menuEntry.name) + QStringLiteral("_ACTION"));
        for (const MenuItem& item : menuEntry.items) {
            if (!item.name) {
                QAction* sep = menu->addSeparator();
                if (item.sepName)
                    sep->setObjectName(QString::fromLatin1(item.sepName));
                continue;
            }
            QAction* a = menu->addAction(QString::fromUtf8(item.caption));
            a->setObjectName(QString::fromLatin1(item.name));
        }
    }
    // m_controls is still empty at this point; the lookup works because find falls back to
    // searching the window's children. Both menus stay out of the bar until setControlVisible
    // shows them.
    menu("MNU_FROM_VARNO")->menuAction()->setVisible(false);
    menu("MNU_ZANDLOR")->menuAction()->setVisible(false);
    // aboutToShow comes before the menu opens, so the desktop's routine can still change what the
    // menu will offer.
    connect(menu("MNU_FROM_VARNO"), &QMenu::aboutToShow, this,
            [this] { m_desktop.guarded([this] { m_desktop.MNU_FROM_VARNO_Click(); }); });
    connect(menu("MNU_ZANDLOR"), &QMenu::aboutToShow, this,
            [this] { m_desktop.guarded([this] { m_desktop.MNU_ZANDLOR_Click(); }); });
}

// Stacks the two lists with equal stretch, each with its buttons, and below them panels that start
// hidden and take no room until they are shown. The widgets belong to the returned panel, which
// gets its own parent when the constructor adds it to the central layout.
QWidget* MainWindow::buildIncomingSide() {
    auto* side = makePanel("Pnl_In");
    auto* layout = new QVBoxLayout(side);

    auto* varnoPanel = makePanel("vsElastic_Varno");
    auto* vl = new QVBoxLayout(varnoPanel);
    vl->addWidget(makeLabel("LBL_VARNO_T", "קבצים הממתינים להורדה מהשרת בורנו"));
    m_vsVarno = makeList("VsVarno");
    vl->addWidget(m_vsVarno, 1);
    auto* vb = new QHBoxLayout;
    vb->addWidget(makeButton("CMD_DOWNLOAD", "הורדת קבצים", "הורדת קבצים מסומנים"));
    vb->addWidget(makeButton("CMD_GET_LOGS", "רענון הרשימה", "רענון רשימת קבצים הזמינים להורדה מהשרת בורנו"));
    vb->addStretch(1);
    vl->addLayout(vb);
    layout->addWidget(varnoPanel, 1);

    auto* inPanel = makePanel("vsElastic_In");
    auto* il = new QVBoxLayout(inPanel);
    il->addWidget(makeLabel("LBL_IN_T", "קבצים שהורדו מהשרת בורנו"));
    m_vsIn = makeList("VsIn");
    il->addWidget(m_vsIn, 1);
    auto* ib = new QHBoxLayout;
    ib->addWidget(makeButton("CMD_IN_ERASE", "מחיקת קבצים", "הסרת שמות של קבצים מהרשימה - ללא מחיקת הקבצים עצמם"));
    ib->addWidget(makeButton("CMD_IN_SAVE_AS", "העברת לתיקייה", "העברת קובץ מסומן אל תיקיית יעד"));
    ib->addStretch(1);
    // The incoming folder: a path, read left to right.
    auto* fromVarno = makeLabel("LBL_FROMVARNO");
    fromVarno->setLayoutDirection(Qt::LeftToRight);
    fromVarno->setTextFormat(Qt::PlainText);
    ib->addWidget(fromVarno);
    il->addLayout(ib);
    layout->addWidget(inPanel, 1);

    auto* logs = makePanel("PNL_LOGS");
    auto* ll = new QHBoxLayout(logs);
    // Two nested panels with separate tasks: a press is recognised on MSG_LOGS, while PNL_LOGS is
    // the one shown and hidden.
    auto* msgLogs = makePanel("MSG_LOGS");
    auto* ml = new QHBoxLayout(msgLogs);
    ml->addWidget(makeLabel("LBL_MSG_LOGS", "אין קבצים להורדה מהשרת בורנו"));
    ll->addWidget(msgLogs);
    logs->setVisible(false);
    layout->addWidget(logs);

    auto* msgIn = makePanel("PNL_MSG_IN");
    auto* mil = new QHBoxLayout(msgIn);
    auto* inner = makePanel("Msg_In");
    auto* innerLayout = new QHBoxLayout(inner);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("VsProgress"));
    progress->setProperty("varnoPanel", true);
    // The range matches percentOf, which returns 0 to 100.
    progress->setRange(0, 100);
    // Filled from the left with its percentage in the middle, as the bar
    // always was: mirrored, Qt draws the percentage in the fill's colour
    // over the empty part, where it cannot be seen.
    progress->setLayoutDirection(Qt::LeftToRight);
    progress->setAlignment(Qt::AlignCenter);
    // The caption is registered on the inner panel, so a message is set through the name Msg_In,
    // while its visibility goes through PNL_MSG_IN.
    innerLayout->addWidget(panelCaption(inner));
    auto* fileName = makeLabel("LBL_FILE_NAME");
    fileName->setMinimumWidth(160);
    innerLayout->addWidget(fileName);
    innerLayout->addWidget(progress, 1);
    mil->addWidget(inner);
    msgIn->setVisible(false);
    layout->addWidget(msgIn);

    auto* clock = makePanel("PNL_SHAON");
    clock->setVisible(false);
    layout->addWidget(clock);
    // Runs the daily status report; never shown.
    auto* eventLog = makeButton("Cmd_Write_Even_Log", "", "");
    // The button has no caption to be read by, so its control name serves. Although hidden it is a
    // normal named button, and a click() from code runs its command.
    eventLog->setAccessibleName(QStringLiteral("Cmd_Write_Even_Log"));
    eventLog->setVisible(false);
    layout->addWidget(eventLog);
    // Sends the test mail; never shown.
    auto* testMail = makeButton("Cmd_Test_Email", "", "");
    testMail->setAccessibleName(QStringLiteral("Cmd_Test_Email"));
    testMail->setVisible(false);
    layout->addWidget(testMail);
    return side;
}

// Built like the incoming side, with one list and its message panel. Controls that depend on the
// mode of work, such as CMD_SEND_ALL and the two labels of the next sending, exist from the start
// but hidden, so that they can be shown by name.
QWidget* MainWindow::buildOutgoingSide() {
    auto* side = makePanel("Pnl_Out");
    auto* layout = new QVBoxLayout(side);
    layout->addWidget(makeLabel("LBL_OUT_T", "קבצים לשיגור לורנו"));
    m_vsOut = makeList("VsOut");
    layout->addWidget(m_vsOut, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(makeButton("CMD_OPEN", "הוספת קובץ", "הוספת קובץ לרשימת הקבצים היוצאים"));
    buttons->addWidget(makeButton("CMD_SEND", "שיגור קבצים", "שיגור קבצים מסומנים"));
    auto* sendAll = makeButton("CMD_SEND_ALL", "שיגור כל הקבצים", "שיגור כל הקבצים שטרם שוגרו");
    sendAll->setVisible(false);
    buttons->addWidget(sendAll);
    buttons->addWidget(makeButton("CMD_OUT_ERASE", "מחיקת קבצים", "הסרת הקבצים מהרשימה - ללא מחיקת הקבצים עצמם"));
    // The name differs from CMD_GET_LOGS because names are the keys of m_controls. The table leads
    // both to the same routine but with different sides.
    buttons->addWidget(makeButton("CMD_GET_LOGS_OUT", "רענון הרשימה",
                                  "רענון רשימת קבצים יוצאים - קבלת מידע על תוצאת השיגור של קבצים ששוגרו לאחרונה"));
    buttons->addStretch(1);
    auto* next = makeLabel("LBL_Shigur1", "השיגור הבא:");
    auto* minutes = makeLabel("LBL_Shigur");
    next->setVisible(false);
    minutes->setVisible(false);
    buttons->addWidget(next);
    buttons->addWidget(minutes);
    auto* autoClock = makePanel("PIC_SHAON_SHIGUR_AUTO");
    autoClock->setVisible(false);
    buttons->addWidget(autoClock);
    layout->addLayout(buttons);

    auto* msgOut = makePanel("PNL_MSG_OUT");
    auto* mol = new QHBoxLayout(msgOut);
    auto* inner = makePanel("Msg_Out");
    auto* innerOut = new QHBoxLayout(inner);
    innerOut->addWidget(panelCaption(inner), 1);
    mol->addWidget(inner);
    msgOut->setVisible(false);
    layout->addWidget(msgOut);
    return side;
}

// Works in steps that depend on their order: lists, panels and symbol buttons get their
// descriptions first, and the pass over all buttons then fills only those still empty. It reads
// captions and tool tips, so it has to run after both sides are built.
void MainWindow::nameForAccessibility() {
    // The lists read as their captions, their control names as descriptions.
    for (auto [caption, list] : {std::pair{"LBL_VARNO_T", "VsVarno"}, std::pair{"LBL_IN_T", "VsIn"},
                                 std::pair{"LBL_OUT_T", "VsOut"}}) {
        auto* label = qobject_cast<QLabel*>(control(caption));
        if (QWidget* w = control(list); w && label) {
            w->setAccessibleName(label->text().trimmed());
            w->setAccessibleDescription(QString::fromLatin1(list));
        }
    }
    // The panels read as their captions (a message panel, whose text
    // changes, and the progress bar as a word for what they are); their
    // control names are their descriptions.
    for (auto [name, caption, word] :
         {std::tuple{"vsElastic_Varno", "LBL_VARNO_T", ""}, std::tuple{"vsElastic_In", "LBL_IN_T", ""},
          std::tuple{"MSG_LOGS", "LBL_MSG_LOGS", ""}, std::tuple{"Msg_In", "", "הודעה"},
          std::tuple{"Msg_Out", "", "הודעה"}, std::tuple{"VsProgress", "", "התקדמות"}}) {
        if (auto* w = control(name)) {
            // An empty caption name means that no label speaks for the panel, and the given word
            // is used instead.
            auto* label = *caption ? qobject_cast<QLabel*>(control(caption)) : nullptr;
            w->setAccessibleName(label ? label->text().trimmed() : QString::fromUtf8(word));
            w->setAccessibleDescription(QString::fromLatin1(name));
        }
    }
    // A button whose caption is a symbol or a picture reads as what it does
    // (its tool tip, or a word for the picture); its control name goes to
    // its description.
    for (auto [name, word] : {std::pair{"Tb_Help", ""}, std::pair{"CMD_BITUL_IN", ""}, std::pair{"Image2", "סמל ורנו"}}) {
        if (auto* w = control(name)) {
            // Tb_Help and CMD_BITUL_IN have tool tips and are named by them; Image2 has none and
            // takes the word.
            w->setAccessibleName(w->toolTip().isEmpty() ? QString::fromUtf8(word) : w->toolTip());
            w->setAccessibleDescription(QString::fromLatin1(name));
        }
    }
    // Buttons read their captions; their tool tips tell apart the buttons
    // of the two sides that share one caption ("רענון הרשימה", "מחיקת קבצים").
    for (QPushButton* b : findChildren<QPushButton*>())
        if (!b->toolTip().isEmpty() && b->accessibleDescription().isEmpty())
            b->setAccessibleDescription(b->toolTip());
    // A caption is the buddy of what it names, and a value reads as its caption.
    for (auto [caption, value] : {std::pair{"LBL_MIFAL_T", "Lbl_Mifal"}, std::pair{"LBL_HDR_T", "Lbl_Hdr"},
                                  std::pair{"LBL_USER_T", "Lbl_User"}, std::pair{"LBL_HODESH_T", "Lbl_Hodesh"},
                                  std::pair{"LBL_Shigur1", "LBL_Shigur"}, std::pair{"LBL_VARNO_T", "VsVarno"},
                                  std::pair{"LBL_IN_T", "VsIn"}, std::pair{"LBL_OUT_T", "VsOut"}}) {
        auto* label = qobject_cast<QLabel*>(control(caption));
        QWidget* named = control(value);
        if (!label || !named)
            continue;
        // The buddy links the caption to its control, for the lists as well as for the values. A
        // missing partner skips the pair.
        label->setBuddy(named);
        if (auto* valueLabel = qobject_cast<QLabel*>(named)) {
            // A label has no text a screen reader can ask for apart from its
            // name: the value says its caption, then itself.
            valueLabel->setAccessibleName(label->text());
            valueLabel->setAccessibleDescription(valueLabel->text());
            // The mark tells setControlText to renew the description whenever the value changes;
            // without it a screen reader would keep the text from the start.
            valueLabel->setProperty("varnoValue", true);
        }
    }
}

// The map answers for everything named when the constructor collected it. The search through the
// children serves calls made before that and objects added later. An unknown name gives nullptr,
// which the casts of the callers carry on as nullptr.
QObject* MainWindow::find(std::string_view name) const {
    auto it = m_controls.find(name);
    if (it != m_controls.end())
        return it->second;
    return findChild<QObject*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

// These four narrow the result of find to one kind and give nullptr for any other. A QMenu is a
// QWidget too, so control() also returns menus, but not actions.
QAction* MainWindow::action(std::string_view name) const { return qobject_cast<QAction*>(find(name)); }
QMenu* MainWindow::menu(std::string_view name) const { return qobject_cast<QMenu*>(find(name)); }
QPushButton* MainWindow::button(std::string_view name) const { return qobject_cast<QPushButton*>(find(name)); }
QWidget* MainWindow::control(std::string_view name) const { return qobject_cast<QWidget*>(find(name)); }

// The menu has to be tested before the widget, because a QMenu is both: setVisible on the menu
// itself would open it as a popup, whereas its menuAction is the entry in the bar.
void MainWindow::setControlVisible(std::string_view name, bool visible) {
    QObject* o = find(name);
    if (auto* m = qobject_cast<QMenu*>(o))
        m->menuAction()->setVisible(visible);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setVisible(visible);
    else if (auto* w = qobject_cast<QWidget*>(o))
        w->setVisible(visible);
}

// Same order as in setControlVisible: disabling a menu means disabling its entry in the bar. An
// unknown name changes nothing.
void MainWindow::setControlEnabled(std::string_view name, bool enabled) {
    QObject* o = find(name);
    if (auto* m = qobject_cast<QMenu*>(o))
        m->menuAction()->setEnabled(enabled);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setEnabled(enabled);
    else if (auto* w = qobject_cast<QWidget*>(o))
        w->setEnabled(enabled);
}

// The first kind that fits decides how the text is shown. The panel's caption comes before the
// label because a panel is known only by its property, and a QMenu can stand last as no branch
// here asks for a plain widget.
void MainWindow::setControlText(std::string_view name, const std::string& text) {
    QObject* o = find(name);
    const QString t = fromCp1255(text);
    if (auto* bar = qobject_cast<QProgressBar*>(o)) {
        // One text drives both parts of the bar: " 25 %" fills it to 25 and is also written on it
        // as it stands.
        bar->setValue(percentOf(t));
        bar->setFormat(t);
    } else if (QLabel* caption = captionOf(o)) {
        caption->setText(t);
    } else if (auto* l = qobject_cast<QLabel*>(o)) {
        l->setText(t);
        if (l->property("varnoValue").toBool())
            l->setAccessibleDescription(t);
    } else if (auto* b = qobject_cast<QPushButton*>(o))
        b->setText(t);
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setText(t);
    else if (auto* m = qobject_cast<QMenu*>(o))
        m->setTitle(t);
}

// Tells whether the control itself was hidden, not whether it can be seen: a button on the side
// that is behind the other still counts as visible. Unknown names count as not visible.
bool MainWindow::controlVisible(std::string_view name) const {
    QObject* o = find(name);
    if (auto* m = qobject_cast<QMenu*>(o))
        return m->menuAction()->isVisible();
    if (auto* a = qobject_cast<QAction*>(o))
        return a->isVisible();
    if (auto* w = qobject_cast<QWidget*>(o))
        return !w->isHidden();
    return false;
}

bool MainWindow::controlEnabled(std::string_view name) const {
    QObject* o = find(name);
    if (auto* m = qobject_cast<QMenu*>(o))
        return m->menuAction()->isEnabled();
    if (auto* a = qobject_cast<QAction*>(o))
        return a->isEnabled();
    // Unlike visibility, this includes the surroundings: a widget inside a disabled panel reads as
    // disabled.
    if (auto* w = qobject_cast<QWidget*>(o))
        return w->isEnabled();
    return false;
}

// The counterpart of setControlText, with the kinds tried in the same order so that a text is read
// from the place where it was written. A new kind of control has to be added to both.
std::string MainWindow::controlText(std::string_view name) const {
    QObject* o = find(name);
    if (auto* bar = qobject_cast<QProgressBar*>(o))
        return toCp1255(bar->text());
    if (QLabel* caption = captionOf(o))
        return toCp1255(caption->text());
    if (auto* l = qobject_cast<QLabel*>(o))
        return toCp1255(l->text());
    if (auto* b = qobject_cast<QPushButton*>(o))
        return toCp1255(b->text());
    if (auto* a = qobject_cast<QAction*>(o))
        return toCp1255(a->text());
    if (auto* m = qobject_cast<QMenu*>(o))
        return toCp1255(m->title());
    return {};
}

std::string MainWindow::windowTitle() const { return toCp1255(QMainWindow::windowTitle()); }
void MainWindow::setWindowTitle(const std::string& title) { QMainWindow::setWindowTitle(fromCp1255(title)); }

// Without a screen the size is taken as 800, and 600 in screenHeight, so that sizes computed from
// it do not become 0.
int MainWindow::screenWidth() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 800;
}

int MainWindow::screenHeight() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 600;
}

void MainWindow::placeWindow(int left, int top, int width, int height) {
    // The place asked for is the whole window, frame included, and it stays
    // within what the screen offers (a task bar keeps its strip).
    QRect place = QRect(left, top, width, height).intersected(QRect(0, 0, screenWidth(), screenHeight()));
    // The free area is used only when the primary screen has the size the two methods report. On a
    // 1920 x 1080 screen with a bar of 40 pixels at the bottom, a window asked for at full size
    // gets a height of 1040.
    if (const QScreen* s = QGuiApplication::primaryScreen(); s && s->geometry().size() == QSize(screenWidth(), screenHeight())) {
        const QRect free = s->availableGeometry();
        // An empty free area would shrink the place to nothing, so it is left out.
        if (!free.isEmpty())
            place = place.intersected(free);
    }
    // Kept as the target for the outer frame; fitFrameToPlace returns to it when the real width of
    // the frame is known.
    m_place = place;
    // setGeometry places the inner area without the frame, so this is a first step that the next
    // call corrects as far as the frame is already known.
    setGeometry(place);
    fitFrameToPlace();
}

void MainWindow::fitFrameToPlace() {
    // No placeWindow yet, or a place wholly outside the screen: there is no target to fit to.
    if (m_place.isEmpty())
        return;
    // The frame is known once the window is shown: the window inside it
    // gives way so that the frame stands where the window was placed.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    // The margins are the thickness of the frame on each side. With a title bar of 30 and borders
    // of 4, a place of 1000 x 700 at (0, 0) gives an inner area of 992 x 666 at (4, 30), and the
    // frame then fills the place exactly.
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    const QRect wanted = m_place.marginsRemoved(margins);
    // Nothing is set when the size is already right, which avoids needless resize events. A
    // maximized or full-screen window keeps the geometry of that state.
    if (wanted != inner && !isMaximized() && !isFullScreen())
        setGeometry(wanted);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return; // later shows keep where the person put it
    m_shownOnce = true;
    fitFrameToPlace();
    // A window manager frames the window some time after it shows (its
    // title bar then stands above the window): once the frame is known the
    // window gives way, until the frame stands where it was placed.
    auto* placing = new QTimer(this);
    placing->setInterval(50);
    QElapsedTimer since;
    since.start();
    // The clock is started before it is copied into the lambda, so the copy measures from the
    // first showing.
    connect(placing, &QTimer::timeout, this, [this, placing, since] {
        // Asked before the fit, because it tells whether the window manager had added a frame by
        // this tick. Without one both rectangles are equal, and a match with the place would prove
        // nothing yet.
        const bool framed = frameGeometry() != geometry();
        fitFrameToPlace();
        // The timer ends when the frame stands in its place, after ten seconds if that does not
        // happen, or at once when no place was given. The timer is then deleted through the event
        // loop, as it is still sending its signal here.
        if ((framed && frameGeometry() == m_place) || since.elapsed() > 10000 || m_place.isEmpty()) {
            placing->stop();
            placing->deleteLater();
        }
    });
    placing->start();
}

void MainWindow::resizeFonts(const DesktopState& state) {
    // Must come before the loop below, which measures the symbol buttons in their new font. If
    // "WW" is 24 pixels wide, each gets 24 + 16 = 40.
    Resize_Fonts(this, screenHeight(), state.Grid_Resize_Skip == -1);
    // The symbol buttons are as wide as their symbols need, not as a word's
    // button: the top strip fits a 1024-pixel screen.
    for (const char* name : {"Tb_Help", "CMD_BITUL_IN"})
        if (QPushButton* b = button(name))
            b->setFixedWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 16);
}

void MainWindow::setContrastColors(const DesktopState& state) {
    // Remembered because Style_Main_Tabs is called without the state and has to know whether the
    // contrast colours must be applied again.
    m_contrastMode = state.Contrast_Mode;
    Set_Contrast_Colors(this, state.Contrast_Mode);
}

void MainWindow::setMenuColor(const DesktopState& state, unsigned long colour) {
    Set_Menu_Color(this, colour, state.Contrast_Mode);
}

void MainWindow::setListFont(float pointSize) {
    for (QTableView* view : {m_vsVarno, m_vsIn, m_vsOut})
        applyListFont(*view, pointSize);
}

// Colours both tabs anew, the chosen one and the other, so calling it twice with the same index
// does no harm.
void MainWindow::Style_Main_Tabs(int index) {
    for (int i = 0; i < 2; ++i) {
        const bool chosen = i == index;
        const QColor back = tabBackground(chosen);
        const QColor accent = tabAccent(chosen);
        m_tabs[i]->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; font-weight: bold; "
                                                "border: 2px solid %2; padding: 4px 12px; }")
                                     .arg(back.name(), accent.name()));
        QFont bold = m_tabs[i]->font();
        bold.setBold(true);
        // The style sheet draws the caption bold, so the width is measured in a bold copy of the
        // font. Of the 40 extra pixels the padding and border take 2 x 12 + 2 x 2 = 28, which
        // leaves 12 to spare.
        m_tabs[i]->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(m_tabs[i]->text()) + 40);
        // The new style sheet has just replaced the tab's colours, so in contrast mode they are
        // set again.
        if (m_contrastMode == -1)
            Set_Contrast_Colors(this, m_contrastMode);
    }
}

// Shows one side and hides the other. Any index other than 0 means the outgoing side, and m_tab is
// reduced to 0 or 1 accordingly.
void MainWindow::cmdMainTab_Click(int index) {
    Style_Main_Tabs(index);
    m_tab = index == 0 ? 0 : 1;
    m_pnlOut->setVisible(index != 0);
    m_pnlIn->setVisible(index == 0);
}

QTableView* MainWindow::listView(ListId list) {
    switch (list) {
    case ListId::VsVarno:
        return m_vsVarno;
    case ListId::VsIn:
        return m_vsIn;
    case ListId::VsOut:
        return m_vsOut;
    }
    return nullptr;
}

// Joins a list to its grid. The view must have its model before the layout is followed, since a
// table without a model has no columns to set.
void MainWindow::attachList(ListId list, Grid& grid, const GridFitRule& rule) {
    QTableView* view = listView(list);
    if (!view) return;
    auto model = std::make_unique<GridTableModel>(grid);
    view->setModel(model.get());
    followGridLayout(*view, *model, rule);
    followGridMarks(*view, *model);
    // setModel does not take ownership, so the window keeps the model; if the unique_ptr ended
    // here, the view would lose its model at once.
    m_models.push_back(std::move(model));
}

void MainWindow::fitListColumns(ListId list, const Grid& grid, const GridFitRule& rule) {
    if (QTableView* view = listView(list)) fitGridColumns(*view, grid, rule);
}

// Blocks until the person answers. The active window becomes the parent, so the dialog stands
// above it, and the choices are written into the given printer.
bool askForPrinter(QPrinter& printer) {
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}

DesktopWindow::PrintEnd MainWindow::printList(ListId list, const Grid& grid, const std::string& title) {
    // Paper and orientation are set before the dialog, so they are its starting values and the
    // person can still change them.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    // The dialog offers the document's name as the file to print to: a name
    // that can be written. The printed document keeps the title.
    printer.setDocName(platform::fromCp1255(printFileTitle(title)));
    // Cancelled covers three cases: no chooser set, no screen for the dialog, and a person who
    // declined. The list is not drawn in any of them.
    if (!choosePrinter || !choosePrinter(printer)) return PrintEnd::Cancelled;
    return printGrid(grid, listView(list), title, printer) ? PrintEnd::Printed : PrintEnd::Failed;
}

void MainWindow::bringForward() {
    // Clears only the minimized bit first; raise then puts the window above the others and
    // activateWindow asks for the keyboard, which raise alone does not do.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
}

bool MainWindow::shownToPerson() const { return isVisible(); }

// Busy means a command is still running or a modal dialog is open. A dialog not started by a
// command is caught by the second test.
bool MainWindow::personFree() const {
    return m_personCommands == 0 && QApplication::activeModalWidget() == nullptr;
}

// Every action a person starts should pass here, so that personFree can tell it is under way.
void MainWindow::personCommand(const std::function<void()>& work) {
    // A counter and not a flag, because a command may open a dialog whose event loop starts
    // another command: the count goes 1, 2, 1, 0, and the person is free only at 0.
    ++m_personCommands;
    struct Left {
        int& count;
        // The destructor lowers the count even if the work throws; otherwise the person would seem
        // busy for good.
        ~Left() { --count; }
    } left{m_personCommands};
    work();
    // The count is still raised here, so the messages must not be shown directly; drainSoon puts
    // them off to the event loop.
    drainSoon();
}

void MainWindow::drainSoon() {
    // One pending run is enough however many commands and dialogs end together, and with nothing
    // waiting none is scheduled.
    if (m_drainDue || m_desktop.tells().waiting() == 0) return;
    m_drainDue = true;
    // Once the command or the dialog has returned: its windows are gone and its own work is done.
    QTimer::singleShot(0, this, [this] {
        // Cleared before draining, so that messages which arrive during the drain can schedule a
        // run of their own.
        m_drainDue = false;
        m_desktop.guarded([this] { m_desktop.tells().drain(); });
    });
}

// activeWindow is null when another program has the focus; a dialog of this program counts as
// active too.
bool MainWindow::programActive() const { return QApplication::activeWindow() != nullptr; }

bool MainWindow::closeWindow() {
    // Must be set before close(), which calls closeEvent before it returns.
    m_closingByProgram = true;
    close();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Form_QueryUnload learns who closes: 1 for the program through closeWindow, 0 for the person
    // or the system.
    const int mode = m_closingByProgram ? 1 : 0;
    // Reset at once, so a later closing by the person is not taken for the program's.
    m_closingByProgram = false;
    // If the desktop is already unloaded, its routine must not run a second time. Its outcome is
    // not asked for: the event is accepted in either case, and the window closes.
    if (!m_desktop.unloaded())
        m_desktop.guarded([this, mode] { m_desktop.Form_QueryUnload(mode); });
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Resizing can happen while the constructor is still at work, when the sides and tabs may not
    // exist.
    if (!m_built)
        return;
    // A resize brings the incoming side forward again, except when the window is minimized, which
    // leaves the chosen tab alone.
    if (!isMinimized())
        cmdMainTab_Click(0);
    Set_Panels_Style();
}

// Gives the panels their raised look again after each resize. The names are those set in the build
// methods; one that is not found is passed over, so a renamed panel would silently keep its old
// look.
void MainWindow::Set_Panels_Style() {
    for (const char* name : {"vsElastic0", "Pnl_Out", "Pnl_In", "vsElastic_Varno", "vsElastic_In", "PNL_MSG_OUT",
                             "Msg_Out", "PIC_SHAON_SHIGUR_AUTO", "PNL_LOGS", "MSG_LOGS", "PNL_SHAON", "PNL_MSG_IN",
                             "Msg_In"})
        if (auto* f = qobject_cast<QFrame*>(find(name))) {
            f->setFrameShape(QFrame::StyledPanel);
            f->setFrameShadow(QFrame::Raised);
        }
}

// Shows the measures in use, namely the screen ratios, font sizes and heights of the lists, to
// help with questions about how the window is scaled.
void MainWindow::Image2_Click() {
    const DesktopState& s = m_desktop.state;
    auto number = [](double v) { return QString::number(v).toStdString(); };
    auto fontOf = [](QTableView* v) { return v->font().pointSizeF(); };
    // A list without a model or without that row has no row height to ask for, so the default
    // height stands in.
    auto rowHeight = [](QTableView* v, int row) {
        return v->model() && v->model()->rowCount() > row ? v->rowHeight(row) : v->verticalHeader()->defaultSectionSize();
    };
    const std::string text = "MekademY=" + number(s.Screen_Height_Ratio) + "\nMekademX=" +
                             number(s.Screen_Width_Ratio) + "\nVsOut FontSize=" + number(fontOf(m_vsOut)) +
                             "\nVsIn FontSize=" + number(fontOf(m_vsIn)) + "\nVsVarno FontSize=" +
                             number(fontOf(m_vsVarno)) + "\nVsOut RowHeight=" + std::to_string(rowHeight(m_vsOut, 0)) +
                             "\nVsIn RowHeight=" + std::to_string(rowHeight(m_vsIn, 0)) +
                             "\nVsVarno RowHeight=" + std::to_string(m_vsVarno->horizontalHeader()->height());
    m_desktop.ui().message("VARNOFTR", text, platform::DialogIcon::None, platform::DialogButtons::Ok,
                           platform::DialogAnswer::Ok);
}

// The box lives on the stack and exec returns once it is closed. Its hiding is seen by
// PersonFreeWatch, so messages that waited are told afterwards.
void MainWindow::showAbout() {
    AboutBox box(m_desktop, QApplication::activeWindow());
    box.exec();
}

} // namespace varno::desktop
