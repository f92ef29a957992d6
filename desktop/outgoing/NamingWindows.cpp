/*
 * Shows the Qt dialogs that ask for a file, a folder, a name, a destination or the intake values.
 * NamingWindows builds one window per question, runs it modally and turns its result code into the
 * answer. Four of the windows pass through dress() after they are built, which places them, sets
 * fonts and colours and keeps them on the screen. Text goes to the widgets through q() and comes
 * back as CP1255. The naming rules and the intake model decide what is accepted; the windows only
 * keep themselves open on a refusal.
 */
#include "desktop/outgoing/NamingWindows.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "desktop/main/DesktopState.h"
#include "desktop/main/FileDialogs.h"
#include "desktop/main/FontScheme.h"
#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/NamingRules.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/screen/BidiText.h"

namespace varno::desktop {

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }
// Takes CP1255 text, while the const char* overload takes UTF-8. A std::string holding UTF-8 would
// pick this one and come out garbled.
QString q(const std::string& cp1255) { return platform::fromCp1255(cp1255); }

// A right-to-left modal dialog with its caption.
void prepare(QDialog& dialog, const char* name, const char* caption) {
    dialog.setObjectName(name);
    dialog.setWindowTitle(q(caption));
    dialog.setLayoutDirection(Qt::RightToLeft);
    dialog.setModal(true);
    dialog.setAccessibleName(q(caption));
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* tip = nullptr) {
    auto* b = new QPushButton(q(caption), parent);
    b->setObjectName(name);
    b->setAccessibleName(q(caption));
    if (tip) {
        b->setToolTip(q(tip));
        b->setAccessibleDescription(q(tip));
    }
    // Enter presses the focused button; elsewhere in the window, the default one.
    b->setAutoDefault(true);
    return b;
}

// The OK and Cancel buttons every naming window ends with, in one row.
std::pair<QPushButton*, QPushButton*> okCancelRow(QWidget* parent, QBoxLayout* layout, const char* okName) {
    auto* row = new QHBoxLayout;
    auto* ok = button(parent, okName, "אישור");
    auto* cancel = button(parent, "CMD_BITUL", "ביטול", "יציאה ממסך זה");
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    return {ok, cancel};
}

QLabel* label(QWidget* parent, const char* caption, const char* name = nullptr) {
    auto* l = new QLabel(q(caption), parent);
    if (name) l->setObjectName(name);
    l->setAccessibleName(name ? q(name) : q(caption));
    l->setWordWrap(true);
    return l;
}

// A label that shows a value (a file name, a path): it reads as the value,
// shown left to right, and its control name goes to its description. A value
// wider than the window is cut at its start ("...\\folder\\name.TXT"), so the
// file's own name stays in sight and the window keeps within the screen; the
// whole value is its tool tip and what a screen reader hears.
class ValueLabel : public QLabel {
public:
    ValueLabel(QWidget* parent, const QString& value) : QLabel(parent), m_value(value) {
        // With the Ignored policy the layout may make the label narrower than its text, so a long
        // path cannot widen the window.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleName(value);
        setToolTip(value);
        fit();
    }
    QSize minimumSizeHint() const override {
        // Room for eight wide letters stays, so a squeezed label still shows the end of the name.
        return {fontMetrics().horizontalAdvance(QLatin1Char('W')) * 8, QLabel::minimumSizeHint().height()};
    }
    QSize sizeHint() const override {
        // Measured on the whole value and not on the shown text. Once cut, the label would
        // otherwise ask only for the cut width and could not claim its full width back.
        return {fontMetrics().horizontalAdvance(m_value) + 2 * margin() + 4, QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit() {
        const int room = std::max(0, contentsRect().width() - 2 * margin());
        const QString shown = fontMetrics().elidedText(m_value, Qt::ElideLeft, room);
        // setText asks the layout for a new pass, so it is called only when the cut text really
        // changes; a resize that alters nothing ends here.
        if (text() != shown) setText(shown);
    }
    QString m_value;
};

QLabel* valueLabel(QWidget* parent, const char* name, const QString& value) {
    auto* l = new ValueLabel(parent, value);
    l->setObjectName(name);
    l->setAccessibleDescription(QString::fromLatin1(name));
    l->setLayoutDirection(Qt::LeftToRight);
    // AlignAbsolute keeps the text at the right edge whatever the layout direction, since Qt would
    // otherwise mirror AlignRight in a right-to-left widget.
    l->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without plain text, a file name holding tag-like characters could be drawn as rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

void tell(const char* title, const std::string& text) {
    platform::dialogs().message(platform::utf8ToCp1255(title), text, platform::DialogIcon::Information,
                                platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

// Design places in twips on a 9600 x 7200 twip screen: top, height, left, width.
struct DesignPlace {
    // The order is top, height, left, width, unlike QRect's left, top, width, height;
    // designPlacement takes the four in this same order.
    int top, height, left, width;
};
constexpr DesignPlace kPRenamePlace{1800, 4980, 2275, 6615};
constexpr DesignPlace kPyaadPlace{2235, 4245, 2625, 6615};
constexpr DesignPlace kPRenNohPlace{2520, 3795, 2640, 6615};
constexpr DesignPlace kPKlitaPlace{400, 7110, 2295, 6615};

// A naming window as it loads: placed on the screen as designed, the screen
// fonts and the colour scheme applied.
void dress(QDialog& window, const DesignPlace& place, int contrastMode) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(800, 600);
    window.setGeometry(designPlacement(place.top, place.height, place.left, place.width, size));
    Resize_Fonts(&window, size.height(), false);
    Set_Contrast_Colors(&window, contrastMode);
    // Never wider or taller than the screen leaves free, its frame included,
    // and placed whole on it: OK and Cancel stay in sight.
    const QRect free = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    // The 48 is the 40 kept above the window plus the 8 below, and the 16 is 8 at each side. On a
    // free area 1040 high the window gets at most 992, which fits exactly from 40 to 8 short of
    // the bottom.
    const QSize room = free.size() - QSize(16, 48);
    window.setMaximumSize(room);
    QRect placed = window.geometry();
    // boundedTo comes last, so the screen's room wins when the contents would like more.
    placed.setSize(placed.size().expandedTo(window.minimumSizeHint()).boundedTo(room));
    // Right and bottom are corrected first, left and top after them. If a window cannot satisfy
    // both sides, its top left corner is what stays in view.
    if (placed.right() > free.right() - 8) placed.moveRight(free.right() - 8);
    if (placed.bottom() > free.bottom() - 8) placed.moveBottom(free.bottom() - 8);
    if (placed.left() < free.left()) placed.moveLeft(free.left());
    if (placed.top() < free.top() + 40) placed.moveTop(free.top() + 40);
    window.setGeometry(placed);
}

// The add-file dialog remembers the folder of the last file chosen between
// runs, as the platform's own dialog does.
constexpr const char* kAddFileDialog = "AddFile";

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// The add-file dialog's first folder: the one asked for; else where the
// person last chose a file; else the sending folder; else the home folder.
// Never the program's own folder, where a dialog without one would open.
// A chosen path in the code page. A character the code page cannot hold
// becomes a byte it leaves undefined, never a "?" that names another file:
// the addition refuses such a name with its reason.
std::string heldPath(const QString& path) {
    std::string held;
    // Walks whole code points, not UTF-16 units, so a character stored as a surrogate pair becomes
    // one 0x81 byte and not two. A character is kept only if it survives the trip to CP1255 and
    // back unchanged.
    for (const char32_t c : path.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        const std::string bytes = platform::toCp1255(one);
        held += platform::fromCp1255(bytes) == one ? bytes : std::string("\x81");
    }
    return held;
}

QString addFileStartFolder(const FileChoice& choice) {
    // The folder asked for wins without a test of whether it exists; the sending folder further
    // down is used only when it is a folder now.
    if (!choice.startFolder.empty()) return q(platform::mapWindowsPath(choice.startFolder));
    if (const auto last = lastDialogFolder(kAddFileDialog)) return *last;
    if (!choice.sendingFolder.empty()) {
        const QString sending = q(platform::mapWindowsPath(choice.sendingFolder));
        if (isFolder(sending)) return sending;
    }
    return QDir::homePath();
}

}  // namespace

// On a 1920 x 1080 screen the factors are 0.16 across and 0.12 down. The PRename place (top 1800,
// height 4980, left 2275, width 6615) then becomes left 364, top 216, width 1058 and height 598.
QRect designPlacement(int top, int height, int left, int width, const QSize& screen) {
    // Twips scaled by the screen's share of the design screen, less a fifth;
    // 15 twips to the pixel on both screens.
    const double across = screen.width() / 9600.0 / 1.25;
    const double down = screen.height() / 7200.0 / 1.25;
    return QRect(qRound(left * across), qRound(top * down), qRound(width * across), qRound(height * down));
}

// ------------------------------------------------------------ PRename

class ShortNameWindow : public QDialog {
public:
    // Lets the person type the part after the prefix. OK closes the window only when
    // shortNameFromTyped accepts the text; otherwise a message is shown and the field is selected
    // again.
    ShortNameWindow(const ShortNameAsk& ask) {
        prepare(*this, "PRename", "קביעת שם הקובץ המיועד לשיגור לורנו");
        auto* v = new QVBoxLayout(this);
        v->addWidget(label(this, "התאמת שם הקובץ לכללים של ורנו"));
        auto* fileLabel = label(this, "שם הקובץ המיועד לשיגור אל מאגר הקבציים בורנו הוא:");
        auto* file = valueLabel(this, "LBL_File_Name", q(ask.fl));
        fileLabel->setBuddy(file);
        v->addWidget(fileLabel);
        v->addWidget(file);
        v->addWidget(label(this, "יש לתת לקובץ שם חדש בן שמונה אותיות או ספרות לכל היותר, ששלוש האותיות הראשונות בו הן הקידומת של המשתמש"));
        v->addWidget(label(this, "נא הקש כעת שם בן חמש אותיות או ספרות:"));
        auto* row = new QHBoxLayout;
        auto* nameLabel = label(this, "שם הקובץ בורנו:");
        // shortNameFromTyped refuses this starting text, so pressing OK without typing does not
        // pass.
        m_text = new QLineEdit(QStringLiteral("00000"), this);
        m_text->setObjectName("TXT_Varno_Name");
        m_text->setAccessibleName(q("שם הקובץ בורנו:"));
        m_text->setMaxLength(5);
        // The same letters and digits as shortNameKeyAllowed. Backspace needs no place here,
        // because the validator judges the text and not the keys.
        m_text->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9]*")), m_text));
        m_text->setLayoutDirection(Qt::LeftToRight);
        nameLabel->setBuddy(m_text);
        // The prefix the bureau's name begins with, whole beside the field:
        // the person sees the name as the bureau receives it.
        auto* hdr = valueLabel(this, "LBL_HDR", q(ask.hdrLabel));
        // Fixed overrides the Ignored policy set by ValueLabel, so the prefix gets the full width
        // of its value and is not cut.
        hdr->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(nameLabel);
        row->addWidget(m_text);
        row->addWidget(hdr);
        v->addLayout(row);
        auto [ok, cancel] = okCancelRow(this, v, "CMD_ISHUR");
        // ask is captured by value, so the handler does not depend on the caller's object.
        connect(ok, &QPushButton::clicked, this, [this, ask] {
            if (!shortNameFromTyped(ask.hdrLabel, platform::toCp1255(m_text->text()))) {
                tell("התאמת שם הקובץ לכללי ורנו", platform::utf8ToCp1255("עליך להקיש את שם הקובץ בורנו"));
                m_text->selectAll();
                m_text->setFocus();
                return;
            }
            accept();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        m_text->selectAll();
        m_text->setFocus();
    }
    // Returns the bare text, without the prefix and not upper-cased; the result of the check made
    // on OK is not kept.
    std::string typed() const { return platform::toCp1255(m_text->text()); }

private:
    QLineEdit* m_text = nullptr;
};

// ------------------------------------------------------------ Pyaad

class DestinationWindow : public QDialog {
public:
    // Ends with 1 for the attendance intake and 2 for the pool. Cancel, Escape and the close box
    // end with 0, which Pyaad turns into Destination::Cancel.
    explicit DestinationWindow(const std::string& fl) {
        prepare(*this, "Pyaad", "קביעת היעד בורנו");
        auto* v = new QVBoxLayout(this);
        v->addWidget(label(this, "קביעת היעד בורנו"));
        auto* fileLabel = label(this, "שם הקובץ המיועד לשיגור לורנו הוא:");
        auto* file = valueLabel(this, "LBL_File_Name", q(fl));
        fileLabel->setBuddy(file);
        v->addWidget(fileLabel);
        v->addWidget(file);
        v->addWidget(label(this, "נא לבחור את אופן הטיפול בקובץ לאחר הגעתו לורנו:"));
        const char* tip = "יציאה ממסך זה";
        auto* torvex = button(this, "CMD_TORVEX", "שיגור אל מאגר הקבצים בורנו  +  קליטה  במערכת הנוכחות   טורבקס  ", tip);
        auto* pool = button(this, "CMD_FTPOOL", "שיגור אל מאגר הקבצים בורנו", tip);
        auto* cancel = button(this, "CMD_BITUL", "ביטול", tip);
        for (auto* b : {torvex, pool, cancel}) v->addWidget(b);
        connect(torvex, &QPushButton::clicked, this, [this] { done(1); });
        connect(pool, &QPushButton::clicked, this, [this] { done(2); });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
};

// ------------------------------------------------------------ ChoseDir

class FolderWindow : public QDialog {
public:
    // The drive list picks a root, the tree moves below it and the read-only line shows the folder
    // that OK will return. Both lists end up writing to that line, so chosen() has a single place
    // to read.
    explicit FolderWindow(const std::string& start) {
        prepare(*this, "ChoseDir", "בחירת תיקייה לשיגור");
        auto* v = new QVBoxLayout(this);
        v->addWidget(label(this, "בחירת תיקייה לשיגור"));
        m_drives = new QComboBox(this);
        m_drives->setObjectName("Drive1");
        m_drives->setAccessibleName(QStringLiteral("Drive1"));
        // Volumes that are not ready are left out, so the list does not offer a drive that could
        // not be opened at that moment.
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
            if (volume.isValid() && volume.isReady()) m_drives->addItem(volume.rootPath());
        m_model = new QFileSystemModel(this);
        m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
        m_model->setRootPath(QStringLiteral("/"));
        m_tree = new QTreeView(this);
        m_tree->setObjectName("Dir1");
        m_tree->setAccessibleName(QStringLiteral("Dir1"));
        m_tree->setModel(m_model);
        // Hides size, type and date, leaving the column of names.
        for (int c = 1; c < m_model->columnCount(); ++c) m_tree->hideColumn(c);
        // A blank and not a folder: the OK handler trims it to nothing and asks for a choice, so
        // the window cannot be confirmed before a folder is picked.
        m_dir = new QLineEdit(QStringLiteral(" "), this);
        m_dir->setObjectName("txtdir");
        m_dir->setAccessibleName(QStringLiteral("txtdir"));
        m_dir->setReadOnly(true);
        m_dir->setLayoutDirection(Qt::LeftToRight);
        v->addWidget(m_drives);
        v->addWidget(m_tree);
        v->addWidget(m_dir);
        auto [ok, cancel] = okCancelRow(this, v, "cmd_ishur");
        // Connected after the drives are filled in. Adding the first item makes it current, and
        // with the signal already connected that alone would move to the drive and fill in the
        // folder line.
        connect(m_drives, &QComboBox::currentTextChanged, this, [this](const QString& root) { changeDrive(root); });
        // setModel gives the tree a new selection model, so this connection has to come after it.
        // The current item also changes with the arrow keys, so the line follows the keyboard too.
        connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& index) { m_dir->setText(m_model->filePath(index)); });
        connect(ok, &QPushButton::clicked, this, [this] {
            if (m_dir->text().trimmed().isEmpty()) {
                tell("בחירת תיקייה לשיגור",
                     platform::utf8ToCp1255("יש לבחור תיקייה המיועדת לשיגור לורנו טק על ידי הקלקה כפולה על שם התיקייה הרצויה"));
                return;
            }
            accept();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        if (!start.empty()) changeDrive(q(platform::mapWindowsPath(start)));
    }
    // Moves the folder list to a drive (or the start folder). One that cannot
    // be listed is told in a critical box, and the lists go back to drive C.
    void changeDrive(const QString& path) {
        // driveProblem lists a real folder on disk, so the shown path is first brought to CP1255
        // and then to its disk form.
        const std::optional<std::string> problem = driveProblem(platform::diskPath(platform::Cp1255Path::fromText(platform::toCp1255(path))).bytes());
        if (!problem) {
            show(path);
            return;
        }
        platform::dialogs().message("", *problem, platform::DialogIcon::Error, platform::DialogButtons::Ok,
                                    platform::DialogAnswer::Ok);
        QString home = QDir::cleanPath(q(platform::mapWindowsPath("C:\\")));
        // If drive C cannot be listed either, the root folder is taken without a second message.
        if (driveProblem(platform::diskPath(platform::Cp1255Path::fromText(platform::toCp1255(home))).bytes())) home = QStringLiteral("/");
        // Changing the current drive would emit currentTextChanged and call changeDrive again from
        // within itself. The signals are held back and the tree is moved directly through
        // show(home).
        const QSignalBlocker still(m_drives);
        // setCurrentText on a list that cannot be edited only selects an entry already there, so
        // the folder is added first when it is missing.
        if (m_drives->findText(home) < 0) m_drives->insertItem(0, home);
        m_drives->setCurrentText(home);
        show(home);
    }
    // Hides QWidget::show() inside this class; exec() still brings the window up. A path the model
    // does not know changes neither the tree nor the line.
    void show(const QString& path) {
        const QModelIndex index = m_model->index(path);
        if (!index.isValid()) return;
        m_tree->setCurrentIndex(index);
        m_tree->scrollTo(index);
        // Set after setCurrentIndex, whose signal has already written the model's spelling of the
        // path; the line therefore ends with the path as given. It also fills the line when the
        // current item did not change.
        m_dir->setText(path);
    }
    std::string chosen() const { return platform::toCp1255(m_dir->text().trimmed()); }

private:
    QComboBox* m_drives = nullptr;
    QFileSystemModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
    QLineEdit* m_dir = nullptr;
};

// ------------------------------------------------------------ PRenNoh

class AttendanceWindow : public QDialog {
public:
    // Three endings are kept apart: OK gives 1, the Cancel button and Escape give 2, and the close
    // box gives 0. PRenNoh reads only 2 as a refusal.
    AttendanceWindow(const std::string& fl, const std::string& name) {
        prepare(*this, "PRenNoh", "הכנת הקובץ לשיגור לקליטה בורנו טק");
        auto* v = new QVBoxLayout(this);
        v->addWidget(label(this, "הכנת הקובץ לשיגור לקליטה בורנו טק"));
        auto* fileLabel = label(this, "שם הקובץ המיועד לשיגור לורנו טק הוא:");
        auto* file = valueLabel(this, "LBL_File_Name", q(fl));
        fileLabel->setBuddy(file);
        auto* nameLabel = label(this, "הקובץ יקלט בורנו טק תחת השם:");
        auto* newName = valueLabel(this, "LBL_NEW_FILE_NAME", q(name));
        nameLabel->setBuddy(newName);
        for (QWidget* w : std::initializer_list<QWidget*>{fileLabel, file, nameLabel, newName}) v->addWidget(w);
        auto [ok, cancel] = okCancelRow(this, v, "CMD_ISHUR");
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        // reject() would give 0, the same as the close box, and the name would be kept.
        connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
        ok->setFocus();
    }

protected:
    // Escape cancels as the cancel button does; the close box keeps the name.
    void keyPressEvent(QKeyEvent* event) override {
        // QDialog's own handling of Escape calls reject(), which counts here as keeping the name,
        // so the key is caught before it gets there.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            done(2);
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

// ------------------------------------------------------------ PKlita

class IntakeWindow : public QDialog {
public:
    // A view over the model: each change runs sync(), which copies the choices into the model and
    // shows the name it builds. The widgets get their starting state before the signals are
    // connected, so sync() cannot run while some of them are still null.
    explicit IntakeWindow(IntakeParameters& model) : m_model(model) {
        prepare(*this, "PKlita", "פרמטרים לקליטה אוטומטית בורנו");
        auto* v = new QVBoxLayout(this);
        v->addWidget(label(this, "פרמטרים לקליטת הקובץ בורנו"));
        auto* pcLabel = label(this, "שם הקובץ במחשב האישי:");
        auto* pc = lineEdit("TXT_Pc_File", q(model.fl()), "שם הקובץ במחשב האישי:");
        pcLabel->setBuddy(pc);
        auto* nameLabel = label(this, "שם הקובץ בורנו:", "Lbl_Klita_File_Name");
        nameLabel->setAccessibleName(q("שם הקובץ בורנו:"));
        nameLabel->setToolTip(QStringLiteral("Header-User-Month-Serial number"));
        m_name = lineEdit("TXT_Klita_File_Name", QString(), "שם הקובץ בורנו:");
        m_name->setToolTip(q("סידורי - חודש - משתמש - מפעל"));
        nameLabel->setBuddy(m_name);
        for (QWidget* w : std::initializer_list<QWidget*>{pcLabel, pc, nameLabel, m_name}) v->addWidget(w);

        auto* kind = group("Pnl_Sug_Klita", "סוג קליטה");
        m_trial = radio(kind, "Opt_Klita_Nisyonit", "קליטה נסיונית - 0");
        m_real = radio(kind, "Opt_Klita_Amitit", "קליטה אמיתית - 1");
        m_trial->setChecked(true);
        v->addWidget(kind);

        auto* base = group("Pnl_Maagar_Netunim", "מאגר הנתונים בו ייקלט הקובץ");
        m_master = radio(base, "Opt_Av", "קובץ אב - 0");
        m_sample = radio(base, "Opt_Midgami", "מדגמי:");
        m_sampleText = lineEdit("Txt_Midgami", QString(), "מדגמי:");
        // lineEdit() makes read-only fields, and this is the one the person types into.
        m_sampleText->setReadOnly(false);
        m_sampleText->setMaxLength(1);
        m_sampleText->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9]")), m_sampleText));
        m_sampleText->setVisible(false);
        base->layout()->addWidget(m_sampleText);
        m_master->setChecked(true);
        v->addWidget(base);

        auto* month = group("Pnl_Hodesh_Ibud", "חודש עיבוד וסוג עיבוד");
        auto* monthLabel = label(month, "חודש עיבוד");
        m_month = combo("Cmb_Hodesh", "חודש עיבוד");
        // The position in the list is the value: sync() hands the index to the model, where 0 is
        // the processing month and 1 the month before. The entries must stay in the model's order.
        for (const auto& m : model.months()) m_month->addItem(q(m));
        monthLabel->setBuddy(m_month);
        auto* kindLabel = label(month, "סוג עיבוד");
        m_kind = combo("Cmb_Sug_Ibud", "סוג עיבוד");
        for (const auto& k : IntakeParameters::kinds()) m_kind->addItem(q(k));
        kindLabel->setBuddy(m_kind);
        for (QWidget* w : std::initializer_list<QWidget*>{monthLabel, m_month, kindLabel, m_kind}) month->layout()->addWidget(w);
        // While disabled, the two lists still pass on their current index, so the model receives
        // the first entry of each.
        m_month->setEnabled(model.monthAndKindEnabled());
        m_kind->setEnabled(model.monthAndKindEnabled());
        v->addWidget(month);

        auto* print = group("Pnl_Madpeset", "הדפסת הפלט");
        auto* printLabel = label(print, "הדפסת הפלט");
        m_print = combo("Cmb_Hadpasa", "הדפסת הפלט");
        for (const auto& p : IntakeParameters::printings()) m_print->addItem(q(p));
        printLabel->setBuddy(m_print);
        auto* printerLabel = label(print, "בחירת מדפסת");
        m_printer = combo("Cmb_Madpeset", "בחירת מדפסת");
        // Matches the starting choice, index 0, for which no printer is needed; the handler of the
        // printing list enables it.
        m_printer->setEnabled(false);
        printerLabel->setBuddy(m_printer);
        for (QWidget* w : std::initializer_list<QWidget*>{printLabel, m_print, printerLabel, m_printer}) print->layout()->addWidget(w);
        print->setVisible(model.printingShown());
        v->addWidget(print);

        auto [ok, cancel] = okCancelRow(this, v, "CMD_ISHUR");

        auto rebuild = [this] { sync(); };
        // One signal serves both buttons. They exclude each other, so choosing the real intake
        // also unchecks the trial one, and the new state is already set when sync() reads it.
        connect(m_trial, &QRadioButton::toggled, this, rebuild);
        connect(m_sample, &QRadioButton::toggled, this, [this] {
            m_sampleText->setVisible(m_sample->isChecked());
            // Leaving the sample choice empties the field, so an earlier character does not stay
            // in the model's sampleChar.
            if (!m_sample->isChecked()) m_sampleText->clear();
            sync();
        });
        connect(m_sampleText, &QLineEdit::textChanged, this, rebuild);
        connect(m_month, &QComboBox::currentIndexChanged, this, rebuild);
        connect(m_kind, &QComboBox::currentIndexChanged, this, rebuild);
        // The list is emptied first, or going from one printing choice to the other would add the
        // printers twice.
        connect(m_print, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_printer->clear();
            m_printer->setEnabled(index != 0);
            if (index != 0) {
                for (const auto& p : m_model.printers()) m_printer->addItem(q(p));
                // Adding the first printer to an empty list selects it. Going back to -1 makes the
                // person choose one, and the placeholder is visible only while nothing is
                // selected.
                m_printer->setCurrentIndex(-1);
                m_printer->setPlaceholderText(q("נא לבחור מדפסת"));
            }
            sync();
        });
        connect(m_printer, &QComboBox::currentIndexChanged, this, rebuild);
        connect(ok, &QPushButton::clicked, this, [this] {
            // Copies the fields once more, so that the model judges exactly what the window shows.
            sync();
            // A returned box means the model refused and the window stays open. With no box the
            // values are taken, and the accept() further down is QDialog's own, which closes the
            // window.
            if (const auto box = m_model.accept()) {
                platform::dialogs().message(box->title, box->text, platform::DialogIcon::Information,
                                            platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
                // A sample database without its one character: the field
                // is selected again for the person to type it.
                if (m_sample->isChecked() && m_sampleText->text().trimmed().size() != 1) {
                    m_sampleText->selectAll();
                    m_sampleText->setFocus();
                }
                return;
            }
            accept();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Fills the name field for the starting choices, as no signal has fired yet.
        sync();
    }

private:
    QGroupBox* group(const char* name, const char* caption) {
        auto* g = new QGroupBox(q(caption), this);
        g->setObjectName(name);
        g->setAccessibleName(q(caption));
        // Giving the layout its parent installs it on the group; radio() and the constructor then
        // reach it through layout().
        new QVBoxLayout(g);
        return g;
    }
    QRadioButton* radio(QGroupBox* g, const char* name, const char* caption) {
        // Qt excludes radio buttons among those with the same parent. With the group as parent,
        // the intake pair and the database pair do not uncheck each other.
        auto* r = new QRadioButton(q(caption), g);
        r->setObjectName(name);
        r->setAccessibleName(q(caption));
        g->layout()->addWidget(r);
        return r;
    }
    QLineEdit* lineEdit(const char* name, const QString& text, const char* caption) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(name);
        e->setAccessibleName(q(caption));
        e->setReadOnly(true);
        e->setLayoutDirection(Qt::LeftToRight);
        return e;
    }
    QComboBox* combo(const char* name, const char* caption) {
        // Made as a child of the window and moved under its group when added to that group's
        // layout, so hiding the printing group hides its two lists as well.
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        c->setAccessibleName(q(caption));
        return c;
    }
    void sync() {
        m_model.real = m_real->isChecked();
        m_model.sample = m_sample->isChecked();
        m_model.sampleChar = platform::toCp1255(m_sampleText->text());
        // An empty list has index -1, which max turns into 0. The printer's -1 is passed on
        // unchanged, because there it means that none was chosen.
        m_model.monthIndex = std::max(0, m_month->currentIndex());
        m_model.kindIndex = std::max(0, m_kind->currentIndex());
        m_model.printingIndex = std::max(0, m_print->currentIndex());
        m_model.printerIndex = m_printer->currentIndex();
        m_name->setText(q(m_model.shownName()));
    }

    // A reference, so the choices land in the caller's model even when the window is cancelled;
    // the model must outlive the window.
    IntakeParameters& m_model;
    QLineEdit* m_name = nullptr;
    QRadioButton *m_trial = nullptr, *m_real = nullptr, *m_master = nullptr, *m_sample = nullptr;
    QLineEdit* m_sampleText = nullptr;
    QComboBox *m_month = nullptr, *m_kind = nullptr, *m_print = nullptr, *m_printer = nullptr;
};

// ------------------------------------------------------------ the interface

namespace {

class NamingWindows : public NamingDialogs {
public:
    // Keeps the pointer and not a copy, so the state must outlive this object. Each dialog reads
    // the contrast mode afresh and follows a change made since the last one.
    explicit NamingWindows(const DesktopState* state) : m_state(state) {}
    std::optional<std::string> chooseFile(const FileChoice& choice) override {
        QFileDialog dialog(nullptr, q(choice.title), addFileStartFolder(choice));
        dialog.setObjectName("CommonDialog1");
        dialog.setLayoutDirection(Qt::RightToLeft);
        // The object name, the layout direction and the dressing act on Qt's own widgets; the
        // platform's native dialog would not take them on.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setViewMode(QFileDialog::Detail);
        QStringList filters;
        for (const auto& [description, pattern] : choice.filters)
            filters << platform::isolateLeftToRightRuns(q(description)) + " (" + q(pattern).replace(';', ' ') + ")";
        dialog.setNameFilters(filters);
        dressFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString chosen = dialog.selectedFiles().front();
        // The folder is remembered from the Unicode path, before heldPath can put 0x81 in place of
        // a character.
        rememberDialogFolder(kAddFileDialog, QFileInfo(chosen).absolutePath());
        return heldPath(chosen);
    }
    std::optional<std::string> PRename(const ShortNameAsk& ask) override {
        ShortNameWindow w(ask);
        dress(w, kPRenamePlace, contrastMode());
        if (w.exec() != QDialog::Accepted) return std::nullopt;
        return w.typed();
    }
    Destination Pyaad(const std::string& fl) override {
        DestinationWindow w(fl);
        dress(w, kPyaadPlace, contrastMode());
        const int r = w.exec();
        // The numbers are those given to done() in DestinationWindow; anything else is a cancel.
        return r == 1 ? Destination::Attendance : r == 2 ? Destination::Pool : Destination::Cancel;
    }
    std::optional<std::string> ChoseDir(const std::string& start) override {
        FolderWindow w(start);
        if (w.exec() != QDialog::Accepted) return std::nullopt;
        return w.chosen();
    }
    bool PRenNoh(const std::string& fl, const std::string& name) override {
        AttendanceWindow w(fl, name);
        dress(w, kPRenNohPlace, contrastMode());
        return w.exec() != 2;  // the close box keeps the name, as OK does
    }
    bool PKlita(IntakeParameters& model) override {
        IntakeWindow w(model);
        dress(w, kPKlitaPlace, contrastMode());
        return w.exec() == QDialog::Accepted;
    }

private:
    // A null state is allowed and gives mode 0.
    int contrastMode() const { return m_state ? m_state->Contrast_Mode : 0; }
    const DesktopState* m_state;
};

}  // namespace

// The caller owns the returned object, which holds on to the state pointer for as long as it
// lives.
std::unique_ptr<NamingDialogs> makeNamingWindows(const DesktopState* state) {
    return std::make_unique<NamingWindows>(state);
}

}  // namespace varno::desktop
