/*
 * Builds the Qt dialogs of the settings and moves text between their controls and the forms, which
 * do the reading, checking and writing. A constructor opens its form, creates the controls, fills
 * them from the form and then connects the buttons. OK gathers the controls back into the form and
 * calls its ok; the dialog closes only if that succeeds, so a failed write leaves the typed text
 * on screen. The menu entry opens the basic window, and the advanced, proxy and mail windows are
 * opened from there, each saving on its own.
 */
#include "desktop/settings/SettingsWindows.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/HelpKey.h"
#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/TextFile.h"
#include "platform/screen/BidiText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <type_traits>

namespace varno::desktop {

namespace {

// For the UTF-8 literals of this source only; text held by a form is CP1255 and goes through
// fromCp.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }
// A caption the window's designer wrote in the order it shows (":שולח"):
// the colon goes after the word, where a Hebrew reader looks for it.
QString caption(const char* visual) {
    QString text = q(visual);
    // Only a leading colon is moved; other text comes back as it was.
    if (text.startsWith(u':')) text = text.mid(1) + u':';
    return text;
}
// Form text goes out to a widget here and comes back through toCp. The two must be used in pairs,
// since the files are written from what toCp returns.
QString fromCp(const std::string& cp1255) { return platform::fromCp1255(cp1255); }
std::string toCp(const QString& text) { return platform::toCp1255(text); }

// The object name is the control name that the rest of the program and the accessible descriptions
// use for the window; the caption is what the user sees and hears.
void setupDialog(QDialog& dialog, const char* name, const QString& caption, bool controlBox) {
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setWindowTitle(caption);
    dialog.setAccessibleName(caption);
    dialog.setLayoutDirection(Qt::RightToLeft);
    dialog.setModal(true);
    // CustomizeWindowHint turns off the default title bar buttons. Each window here passes false
    // for controlBox, so it has no close button and is left through OK, cancel or the Escape key.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (controlBox)
        flags |= Qt::WindowCloseButtonHint;
    dialog.setWindowFlags(flags);
}

// A field with its label (the label is its buddy and its accessible name).
template <typename Field>
Field* labelled(QFormLayout* form, Field* field, const char* name, const QString& label) {
    field->setObjectName(QString::fromLatin1(name));
    auto* text = new QLabel(label);
    text->setBuddy(field);
    // A label of blanks would leave a screen reader with nothing to say, so the control name
    // stands in for it.
    field->setAccessibleName(label.trimmed().isEmpty() ? QString::fromLatin1(name) : label);
    field->setAccessibleDescription(QString::fromLatin1(name));
    // An editable list's typing field is read by the list's caption too.
    if constexpr (std::is_base_of_v<QComboBox, Field>)
        if (QLineEdit* typed = field->lineEdit())
            typed->setAccessibleName(field->accessibleName());
    form->addRow(text, field);
    return field;
}

// A field that has no caption: its control name is its accessible name.
template <typename Field>
Field* unlabelled(QFormLayout* form, Field* field, const char* name) {
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(QString::fromLatin1(name));
    form->addRow(field);
    return field;
}

// The optional tip is used twice, as tooltip and as accessible description, so a screen reader
// gets the same hint as the mouse.
QCheckBox* checkBox(QLayout* layout, const char* name, const QString& caption, const QString& tip = {}) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(caption);
    if (!tip.isEmpty()) {
        box->setToolTip(tip);
        box->setAccessibleDescription(tip);
    }
    // The box has no parent until its layout is placed in a window. The layout passed in must
    // therefore end up in the dialog, which then owns and deletes the box.
    layout->addWidget(box);
    return box;
}

QPushButton* button(QLayout* layout, const char* name, const QString& caption, const QString& tip = {}) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QString::fromLatin1(name));
    // Trimmed because some captions carry blanks at the start as spacing.
    b->setAccessibleName(caption.trimmed());
    // Enter presses the focused button; elsewhere in the window it presses OK.
    b->setAutoDefault(true);
    if (!tip.isEmpty()) {
        b->setToolTip(tip);
        b->setAccessibleDescription(tip);
    }
    layout->addWidget(b);
    return b;
}

// Adding to an empty list makes the first item current, so a later setCurrentText that finds no
// match leaves the list on its first item.
QComboBox* listOf(const std::vector<std::string>& items) {
    auto* box = new QComboBox;
    for (const std::string& item : items)
        box->addItem(fromCp(item));
    return box;
}

// The cells start without items; setCell or fillHours creates them, and code that reads a cell
// must allow for a null item.
QTableWidget* oneColumnGrid(const char* name, int rows, const QString& accessibleName) {
    auto* grid = new QTableWidget(rows, 1);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setAccessibleName(accessibleName);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->horizontalHeader()->hide();
    return grid;
}

// A cell without an item reads as empty text, the same as a cell the user has cleared.
std::string cellText(const QTableWidget* grid, int row) {
    const QTableWidgetItem* item = grid->item(row, 0);
    return item ? toCp(item->text()) : std::string();
}

// The grid owns the new item and deletes the one it replaces, so pointers to earlier items must
// not be kept.
void setCell(QTableWidget* grid, int row, const std::string& text) {
    grid->setItem(row, 0, new QTableWidgetItem(fromCp(text)));
}

// Cancel is connected here because it does the same in each window. OK is handed back through the
// reference, since each window connects it to its own handler.
QHBoxLayout* okCancel(QDialog& dialog, QPushButton*& ok) {
    auto* row = new QHBoxLayout;
    ok = button(row, "CMD_ISHUR", q("אישור"));
    ok->setDefault(true);
    QPushButton* cancel = button(row, "CMD_BITUL", q("ביטול"), q("יציאה ממסך זה"));
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    return row;
}

}  // namespace

// ---------------------------------------------------------------- Hagdarot

HagdarotWindow::HagdarotWindow(Desktop& desktop, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_form(BasicForm::open(desktop)) {
    setupDialog(*this, "Hagdarot", q("הגדרות"), false);
    bindHelpTopic(desktop, *this, 800);
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    top->addLayout(form);

    // Both lambdas file the control under its settings key. The loops that fill the window and
    // collect its values go through these maps, so a control added here needs no further code to
    // be shown and read back.
    const auto list = [&](const char* key, const char* name, const char* label) {
        QComboBox* box = listOf(BasicForm::items(key));
        if (label)
            labelled(form, box, name, q(label));
        else
            unlabelled(form, box, name);
        m_lists[key] = box;
    };
    const auto text = [&](const char* key, const char* name, const char* label, QFormLayout* into) {
        m_texts[key] = labelled(into, new QLineEdit, name, q(label));
    };

    list("SHITA=", "CMB_SHITA", "שיטת הורדת קבצים מהשרת בורנו:");
    // The two lists the settings show without a caption of their own get a
    // short one, so a screen reader names them too.
    list("DHISA=", "CMB_DHISA", "אופן קבלת הקבצים:");
    text("TDIRUT=", "TXT_TDIRUT", "תדירות בדיקת השרת בדקות:", form);
    text("HOST=", "TXT_HOST", "כתובת שרת FTP:", form);
    text("HOST2=", "TXT_HOST2", "כתובת שרת FTP:", form);
    // Both server boxes have the same caption, so the second gets its own accessible name to tell
    // them apart.
    m_texts["HOST2="]->setAccessibleName(q("כתובת שרת FTP: 2"));
    auto* serverRow = new QHBoxLayout;
    QPushButton* zmani = button(serverRow, "CMD_ZMANI", q("  STA שינוי כתובות עבור"));
    list("ACTIV=", "CMB_ACTIVE", "מצב חיבור FTP:");
    QPushButton* proxy = button(serverRow, "Cmd_Proxy", q("PROXY הגדרות"));
    QPushButton* advanced = button(serverRow, "CMD_MITKADEM", q("מתקדם"));
    form->addRow(serverRow);
    text("FROMVRN=", "TXT_FROMVARNO", "תיקיית קבצים נכנסים:", form);
    text("FROMVRT=", "TXT_FROMVARNO_TEST", "תיקיית קבצים נכנסים עבור קבצי טסט:", form);
    list("FILES=", "CMB_SUG", "סוגי קבצים המשוגרים לורנו:");

    // The attendance settings.
    m_attendance = new QGroupBox;
    m_attendance->setObjectName(QStringLiteral("PAN_NOHEHUT"));
    m_attendance->setAccessibleName(QStringLiteral("PAN_NOHEHUT"));
    auto* panel = new QFormLayout(m_attendance);
    {
        // Not made with the list lambda, because that adds its row to the main form and this one
        // belongs in the attendance panel.
        QComboBox* emda = listOf(BasicForm::items("EMDA="));
        labelled(panel, emda, "CMB_NOHEHUT_EMDA", q("זיהוי עמדה:"));
        m_lists["EMDA="] = emda;
    }
    text("PATH=", "TXT_NOHEHUT_PATH", "תיקיית קבצי נוכחות:", panel);
    text("FILTR=", "TXT_NOHEHUT_FILTER", "פילטר:", panel);
    // Carried from the file to the file, never shown.
    const std::tuple<const char*, const char*, const char*> carried[] = {
        {"PATH2=", "TXT_NOHEHUT2_PATH", "תיקיית קבצי נוכחות 2"},
        {"FILT2=", "TXT_NOHEHUT2_FILTER", "פילטר 2"},
        {"PRIKA=", "TXT_NOHEHUT_PRIKA", "פריקת שעונים"},
        {"PRIKA2=", "TXT_NOHEHUT2_PRIKA", "פריקת שעונים 2"}};
    for (const auto& [key, name, word] : carried) {
        // These boxes are in no layout, so the parent given here is what owns them. Being in
        // m_texts, they are filled and collected like the visible ones.
        auto* hidden = new QLineEdit(m_attendance);
        hidden->setObjectName(QString::fromLatin1(name));
        hidden->setAccessibleName(q(word));
        hidden->setAccessibleDescription(QString::fromLatin1(name));
        hidden->hide();
        m_texts[key] = hidden;
    }
    auto* attendanceChecks = new QVBoxLayout;
    panel->addRow(attendanceChecks);
    // These two are made apart from the table below, because they sit inside the attendance panel
    // and are hidden with it.
    m_checks["QUESTION="] = checkBox(attendanceChecks, "CHK_QUESTION", q("לשאול מהו היעד בורנו"));
    m_checks["OLD="] = checkBox(attendanceChecks, "CHK_OLD", q("לא להוסיף סיומת OLD"));
    form->addRow(m_attendance);

    auto* checks = new QVBoxLayout;
    form->addRow(checks);
    QPushButton* mail = button(checks, "CMD_EMAIL", q("הגדרת פרטי דואר אלקטרוני"));
    const char* service = "מופעל על ידי SERVICE";
    const std::tuple<const char*, const char*, const char*, const char*> boxes[] = {
        {"SNDEMAIL=", "CHK_EMAIL", "התרעות ב-EMAIL על תקלות", nullptr},
        {"DWNEMAIL=", "CHK_EMAIL_Hodaa_al_Horadat_Kovets", "הודעות ב-EMAIL על הורדת קבצים", nullptr},
        {"SNTEMAIL=", "CHK_EMAIL_Hodaa_al_Shigur_Kovets", "הודעות EMAIL על שיגור והורדת קבצים", nullptr},
        {"SAS70=", "Chk_SAS70", "SAS70", nullptr},
        {"TRACE=", "CHK_TRACE", "Trace", nullptr},
        {"EVENTLOG=", "Chk_Write_Event_Log", "Service", "Check this box for SERVICE or STAND ALONE"},
        {"COLD=", "Chk_Cold", "Cold", service},
        {"HISTORY=", "Chk_Save_History", "היסטוריה", service},
        {"KLITAKLT=", "Chk_If_Klita_Be_Sachar", "לשאול האם הקובץ מיועד לקליטה אוטומטית בשכר", nullptr},
        {"KLITA2=", "Chk_Yoter_Mi_Ibud_Ehad_BeHodesh", "יותר מעיבוד אחד בחודש בקליטה אוטומטית", nullptr},
        {"BAKARA2=", "Chk_Klita_Im_Shurat_Bakara_Murhevet", "קליטה אוטומטית עם שורת בקרה מורחבת", nullptr},
        {"MELOVINH=", "Chk_Avoda_Mul_Melovin", "עבודה מול מלובין בורנו", service},
        {"CONFIRM=", "Chk_Ask_Permission_To_Send_Files", "לבקש אישור לפני שיגור", nullptr},
        {"RENTOOLD=", "Chk_Always_Rename_To_Old", "תמיד להוסיף סיומת OLD - גם כשהקובץ משוגר לא אוטמטית", nullptr},
    };
    // Two columns of check boxes: the window fits a screen 768 pixels high.
    auto* grid = new QGridLayout;
    checks->addLayout(grid);
    int at = 0;
    for (const auto& [key, name, caption, tip] : boxes) {
        // checkBox adds to a layout without a row or column, so each box gets a small layout of
        // its own, which the grid can then place.
        auto* cell = new QHBoxLayout;
        m_checks[key] = checkBox(cell, name, q(caption), tip ? q(tip) : QString());
        // Seven boxes to a column: box 0 goes to row 0 of column 0, box 7 to row 0 of column 1,
        // and box 13 to row 6 of column 1.
        grid->addLayout(cell, at % 7, at / 7);
        ++at;
    }
    text("BANDWIDTH=", "Txt_Band_Width", "רוחב פס:", form);

    QPushButton* ok = nullptr;
    top->addLayout(okCancel(*this, ok));

    // The values.
    for (auto& [key, box] : m_texts)
        box->setText(fromCp(m_form.values[key]));
    // BasicForm::open has already replaced texts that are no item of their list, so a match is
    // found here.
    for (auto& [key, box] : m_lists)
        box->setCurrentText(fromCp(m_form.values[key]));
    for (auto& [key, box] : m_checks)
        box->setChecked(m_form.values[key] == "1");
    // The servers can be read but not typed over until CMD_ZMANI_Click unlocks them.
    m_texts["HOST="]->setReadOnly(true);
    m_texts["HOST2="]->setReadOnly(true);
    // Stays disabled even after CMD_ZMANI_Click lifts the read-only state, because its text
    // follows the first server.
    m_texts["HOST2="]->setEnabled(false);

    // activated comes only from the user's choice, not from setCurrentText, so the handler is also
    // called once by hand at the end of this constructor.
    connect(m_lists["FILES="], &QComboBox::activated, this, [this] { CMB_SUG_Click(); });
    connect(zmani, &QPushButton::clicked, this, [this] { CMD_ZMANI_Click(); });
    // Shows the second server following the first when typing ends. collect copies the value again
    // for an unlocked form, so what is saved does not hang on this signal.
    connect(m_texts["HOST="], &QLineEdit::editingFinished, this,
            [this] { m_texts["HOST2="]->setText(m_texts["HOST="]->text()); });
    // The proxy and mail windows write their own files on their own OK, so cancelling this window
    // afterwards does not undo them.
    connect(proxy, &QPushButton::clicked, this, [this] {
        ProxyWindow w(m_desktop, this);
        w.exec();
    });
    connect(mail, &QPushButton::clicked, this, [this] {
        EmailWindow w(m_desktop, this);
        w.exec();
    });
    connect(advanced, &QPushButton::clicked, this, [this] { CMD_MITKADEM_Click(); });
    connect(ok, &QPushButton::clicked, this, [this] { m_desktop.guarded([this] { CMD_ISHUR_Click(); }); });
    CMB_SUG_Click();
    m_texts["TDIRUT="]->setFocus();
}

void HagdarotWindow::CMB_SUG_Click() {
    // Only the item that begins with 1, ordinary files alone, hides the panel. Hidden controls
    // keep their values and collect still reads them, so switching the list back and forth loses
    // nothing.
    m_attendance->setVisible(!m_lists["FILES="]->currentText().startsWith(QLatin1Char('1')));
}

void HagdarotWindow::CMD_ZMANI_Click() {
    m_texts["HOST="]->setReadOnly(false);
    m_texts["HOST2="]->setReadOnly(false);
    m_texts["HOST="]->selectAll();
    m_texts["HOST="]->setFocus();
    // From now on collect and BasicForm::ok overwrite the second server with the first. Without
    // this flag the two stored addresses may differ.
    m_form.unlockServers();
}

void HagdarotWindow::CMD_MITKADEM_Click() {
    // The result of exec is not looked at: this window closes after OK and after cancel alike. It
    // was filled before the advanced window could write the shared settings file.
    MitkademWindow w(m_desktop, this);
    w.exec();
    // The main window's send filter is read from VARNOFTR.FIL wherever it is
    // used, so it follows the file at once; this window closes unsaved.
    reject();
}

// Reads hidden controls too, so that the carried attendance settings reach the form along with
// those on screen.
void HagdarotWindow::collect() {
    for (auto& [key, box] : m_texts)
        m_form.values[key] = toCp(box->text());
    for (auto& [key, box] : m_lists)
        m_form.values[key] = toCp(box->currentText());
    for (auto& [key, box] : m_checks)
        m_form.values[key] = box->isChecked() ? "1" : "0";
    if (m_form.serversUnlocked)
        m_form.values["HOST2="] = m_form.values["HOST="];
}

// On a failed write the box has already been shown, and the window stays open with everything as
// typed.
void HagdarotWindow::CMD_ISHUR_Click() {
    collect();
    if (!m_form.ok(m_desktop))
        return;
    // ok may have trimmed these folders and added a final separator, so the boxes are brought in
    // line with what was stored.
    for (const char* key : {"FROMVRN=", "FROMVRT="})
        m_texts[key]->setText(fromCp(m_form.values[key]));
    accept();
}

// ---------------------------------------------------------------- Mitkadem

MitkademWindow::MitkademWindow(Desktop& desktop, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_form(AdvancedForm::open(desktop)) {
    setupDialog(*this, "Mitkadem", q("הגדרות"), false);
    bindHelpTopic(desktop, *this, 850);
    auto* top = new QVBoxLayout(this);
    auto* heading = new QLabel(q("הגדרות קבועות למערכת שיגור קבצים"));
    heading->setObjectName(QStringLiteral("LBL_HEADING"));
    top->addWidget(heading);
    auto* form = new QFormLayout;
    top->addLayout(form);

    m_method = listOf(AdvancedForm::methodItems());
    // Must come before labelled, which names the typing field only if it already exists. The user
    // may type free text here; AdvancedForm::ok takes the method number from its first character.
    m_method->setEditable(true);
    labelled(form, m_method, "CMB_SHITA", q("שיטת העברת קבצים אל ורנו:"));
    m_tovarno = labelled(form, new QLineEdit, "TXT_TOVARNO", q("תיקית קבצים לשיגור: - תיקייה ראשית:"));
    m_tovarno2 = labelled(form, new QLineEdit, "TXT_TOVARNO2", q("תיקית קבצים לשיגור - תיקייה 2:"));
    m_tovarno3 = labelled(form, new QLineEdit, "TXT_TOVARNO3", q("תיקית קבצים לשיגור - תיקייה 3:"));
    m_moveFrom = labelled(form, new QLineEdit, "Txt_Move_From", q("תיקית פריקת שעונים:"));
    m_moveFrom->setToolTip(q("תיקיית פריקת שעונים "));
    m_filter = labelled(form, oneColumnGrid("Vs_Filter", AdvancedForm::kFilterRows, q("פילטר לשיגור קבצים:")),
                        "Vs_Filter", q("פילטר לשיגור קבצים:"));
    // The masks read left to right, as they are typed ("*.TXT").
    m_filter->setLayoutDirection(Qt::LeftToRight);
    // The example shows "*.DAT" and says it so to a screen reader.
    auto* example = new QLabel(q("למשל:      ") + platform::isolateLeftToRight(QStringLiteral("*.DAT")));
    example->setObjectName(QStringLiteral("LBL_FILTER_EXAMPLE"));
    example->setAccessibleName(q("למשל: ") + QStringLiteral("*.DAT"));
    form->addRow(example);

    auto* modes = new QHBoxLayout;
    // Both buttons end up with the dialog as their parent, so Qt unchecks one when the other is
    // checked.
    m_interval = new QRadioButton(q("לפי פרקי זמן קבועים"));
    m_interval->setObjectName(QStringLiteral("OPT_INTERVAL"));
    m_interval->setAccessibleName(m_interval->text());
    m_hoursOption = new QRadioButton(q("לפי שעות קבועות מראש"));
    m_hoursOption->setObjectName(QStringLiteral("OPT_HOURS"));
    m_hoursOption->setAccessibleName(m_hoursOption->text());
    modes->addWidget(m_interval);
    modes->addWidget(m_hoursOption);
    form->addRow(modes);

    // The interval box sits in a widget of its own, so that it and its label can be hidden
    // together when fixed hours are chosen.
    m_intervalPanel = new QWidget;
    m_intervalPanel->setObjectName(QStringLiteral("Pnl_INTERVAL"));
    auto* intervalForm = new QFormLayout(m_intervalPanel);
    m_minutes = labelled(intervalForm, new QLineEdit, "TXT_TDIRUT", q("תדירות השיגור בדקות:"));
    form->addRow(m_intervalPanel);

    m_hoursPanel = new QGroupBox(q("שיגור בשעות קבועות:"));
    m_hoursPanel->setObjectName(QStringLiteral("PNL_HOURS"));
    m_hoursPanel->setAccessibleName(m_hoursPanel->title());
    auto* hoursLayout = new QVBoxLayout(m_hoursPanel);
    m_hours = oneColumnGrid("Vs_Hours", AdvancedForm::kHourRows, m_hoursPanel->title());
    hoursLayout->addWidget(m_hours);
    form->addRow(m_hoursPanel);

    auto* checks = new QVBoxLayout;
    form->addRow(checks);
    m_stable = checkBox(checks, "Chk_Livdok_Haim_Ha_Kovets_Muchan_Leshigur", q("לפני השיגור לוודא שהקובץ אינו גדל"),
                        q(" READY.DAT כשאפשרות זאת מסומנת אין צורך בקובץ  "));
    m_tables = checkBox(checks, "CHK_MURHAVOT", q("שיגור אוטומטי של טבלאות מורחבות "));
    // Hidden from the user, but still filled from the form and read back on OK, so the stored flag
    // is kept.
    m_tables->hide();

    m_plantsPanel = new QGroupBox(q("רשימת מפעלים עבורם תבוצע הורדה אוטומטית:"));
    m_plantsPanel->setObjectName(QStringLiteral("PNL_Mifalim"));
    m_plantsPanel->setAccessibleName(m_plantsPanel->title());
    auto* plantsLayout = new QVBoxLayout(m_plantsPanel);
    m_plants = oneColumnGrid("Vs_Mifalim", AdvancedForm::kPlantRows, m_plantsPanel->title());
    plantsLayout->addWidget(m_plants);
    form->addRow(m_plantsPanel);

    QPushButton* ok = nullptr;
    top->addLayout(okCancel(*this, ok));

    // The values.
    m_method->setCurrentText(fromCp(m_form.method));
    m_minutes->setText(fromCp(m_form.minutes));
    m_tovarno->setText(fromCp(m_form.tovarno));
    m_tovarno2->setText(fromCp(m_form.tovarno2));
    m_tovarno3->setText(fromCp(m_form.tovarno3));
    m_moveFrom->setText(fromCp(m_form.moveFrom));
    m_stable->setChecked(m_form.checkFileLength);
    m_tables->setChecked(m_form.extendedTables);
    // The form's filter and plants lists are sized to these row counts by AdvancedForm::open, so
    // the indexes stay in range.
    for (int r = 0; r < AdvancedForm::kFilterRows; ++r)
        setCell(m_filter, r, m_form.filter[static_cast<size_t>(r)]);
    for (int r = 0; r < AdvancedForm::kPlantRows; ++r)
        setCell(m_plants, r, m_form.plants[static_cast<size_t>(r)]);
    // While this panel is hidden, AdvancedForm::ok ignores the grid and writes back the plants it
    // read at opening.
    m_plantsPanel->setVisible(m_form.plantsShown);
    if (m_form.hoursShown) {
        const auto ticked = m_form.ticked;
        m_hoursOption->setChecked(true);
        // Must run before the ticks are set: it creates the items, and until then item(r, 0) is
        // null.
        fillHours();
        for (int r = 0; r < AdvancedForm::kHourRows; ++r)
            m_hours->item(r, 0)->setCheckState(ticked[static_cast<size_t>(r)] ? Qt::Checked : Qt::Unchecked);
    } else {
        m_interval->setChecked(true);
        // In interval mode the grid holds no items at all; CMD_ISHUR_Click allows for that.
        m_hours->clear();
    }
    m_hoursPanel->setVisible(m_form.hoursShown);
    m_intervalPanel->setVisible(!m_form.hoursShown);

    // clicked is sent for the user's click but not for setChecked, so neither the filling above
    // nor the handlers' own setChecked calls run a handler again.
    connect(m_hoursOption, &QRadioButton::clicked, this, [this] { OPT_HOURS_Click(); });
    connect(m_interval, &QRadioButton::clicked, this, [this] { OPT_INTERVAL_Click(); });
    connect(ok, &QPushButton::clicked, this, [this] { m_desktop.guarded([this] { CMD_ISHUR_Click(); }); });
}

// New items replace the old ones, so every earlier tick is lost. Callers that want ticks set them
// afterwards.
void MitkademWindow::fillHours() {
    for (int r = 0; r < AdvancedForm::kHourRows; ++r) {
        auto* item = new QTableWidgetItem(fromCp(AdvancedForm::hourText(r)));
        // Without the editable flag the user can tick an hour but not change its text, which has
        // to stay equal to hourText for the same row.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        m_hours->setItem(r, 0, item);
    }
}

// The form's ticks and the grid's are cleared together, so hours ticked before a switch to the
// interval and back have to be ticked again.
void MitkademWindow::OPT_HOURS_Click() {
    m_form.chooseHours();
    m_hoursOption->setChecked(true);
    fillHours();
    m_intervalPanel->hide();
    m_hoursPanel->show();
}

// The grid keeps its items while hidden. Their ticks are still copied to the form on OK, but
// AdvancedForm::ok leaves them out in this mode.
void MitkademWindow::OPT_INTERVAL_Click() {
    m_form.chooseInterval();
    m_interval->setChecked(true);
    m_intervalPanel->show();
    m_hoursPanel->hide();
}

void MitkademWindow::CMD_ISHUR_Click() {
    m_form.method = toCp(m_method->currentText());
    m_form.minutes = toCp(m_minutes->text());
    m_form.tovarno = toCp(m_tovarno->text());
    m_form.tovarno2 = toCp(m_tovarno2->text());
    m_form.tovarno3 = toCp(m_tovarno3->text());
    m_form.moveFrom = toCp(m_moveFrom->text());
    m_form.checkFileLength = m_stable->isChecked();
    m_form.extendedTables = m_tables->isChecked();
    // isHidden asks about the panel alone, whereas isVisible would also be false whenever the
    // dialog itself is not on screen.
    m_form.hoursShown = !m_hoursPanel->isHidden();
    for (int r = 0; r < AdvancedForm::kHourRows; ++r) {
        // The item is null if fixed hours were not shown in this window; the row then counts as
        // not ticked.
        const QTableWidgetItem* item = m_hours->item(r, 0);
        m_form.ticked[static_cast<size_t>(r)] = item && item->checkState() == Qt::Checked;
    }
    for (int r = 0; r < AdvancedForm::kPlantRows; ++r)
        m_form.plants[static_cast<size_t>(r)] = cellText(m_plants, r);
    for (int r = 0; r < AdvancedForm::kFilterRows; ++r)
        m_form.filter[static_cast<size_t>(r)] = cellText(m_filter, r);
    // Both other results have already shown their box, so the window just stays open for the user
    // to correct the entry.
    if (m_form.ok(m_desktop) != AdvancedForm::Result::Written)
        return;
    // ok may have trimmed the minutes or replaced them, as when "0" becomes "1".
    m_minutes->setText(fromCp(m_form.minutes));
    accept();
}

// ---------------------------------------------------------------- Proxy

ProxyWindow::ProxyWindow(Desktop& desktop, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_form(ProxyForm::open(desktop)) {
    setupDialog(*this, "Proxy", q("PROXY הגדרות"), false);
    auto* top = new QVBoxLayout(this);
    auto* panel = new QGroupBox;
    panel->setObjectName(QStringLiteral("PNL_PROXY"));
    auto* proxyForm = new QFormLayout(panel);
    auto* below = new QFormLayout;
    top->addWidget(panel);
    top->addLayout(below);
    // The order must match ProxyForm::kKeys, because the index alone ties a box to its value.
    // Place 1 has to stay the password, since that box is the one set to show bullets.
    const std::pair<const char*, const char*> boxes[] = {
        {"Txt_Proxy_Server", "Proxy Server"}, {"Txt_Proxy_Password", "Proxy Password"},
        {"Txt_Proxy_Port", "Proxy Port"},     {"Txt_Proxy_Type", "Proxy Type"},
        {"Txt_Proxy_User", "Proxy User"},     {"Txt_Ftp_User", "User name for establishing connection to FTP"}};
    for (size_t i = 0; i < std::size(boxes); ++i) {
        // The first five boxes describe the proxy and go into the panel; the last, the FTP user,
        // goes below it.
        m_boxes[i] = labelled(i < 5 ? proxyForm : below, new QLineEdit, boxes[i].first, q(boxes[i].second));
        m_boxes[i]->setText(fromCp(m_form.values[i]));
    }
    // The password is shown as bullets, and its accessible text is not the password.
    m_boxes[1]->setEchoMode(QLineEdit::Password);
    QPushButton* ok = nullptr;
    top->addLayout(okCancel(*this, ok));
    connect(ok, &QPushButton::clicked, this, [this] { m_desktop.guarded([this] { CMD_ISHUR_Click(); }); });
}

// Empty boxes are passed on as they are; ProxyForm::ok leaves their lines out, and removes the
// file when all are empty.
void ProxyWindow::CMD_ISHUR_Click() {
    for (size_t i = 0; i < m_boxes.size(); ++i)
        m_form.values[i] = toCp(m_boxes[i]->text());
    if (m_form.ok(m_desktop))
        accept();
}

// ---------------------------------------------------------------- Email

EmailWindow::EmailWindow(Desktop& desktop, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_form(MailForm::open(desktop)) {
    setupDialog(*this, "Email", q("הגדרת פרטי דואר אלקטרוני"), false);
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    top->addLayout(form);
    m_server = labelled(form, new QLineEdit, "txtEmailServer", q("שרת  E-MAIL:"));
    m_recipient = labelled(form, new QLineEdit, "txtAddRecipient", q("נמען:"));
    m_recipient2 = labelled(form, new QLineEdit, "txtAddRecipient2", q("נמען שני:"));
    m_sender = labelled(form, new QLineEdit, "txtEmailSender", caption(":שולח"));
    m_subject = labelled(form, new QLineEdit, "txtEmailSubject", caption(":נושא"));
    m_text = labelled(form, new QPlainTextEdit, "rtbEmailText", caption(":גוף ההודעה"));

    // The two file kinds share a widget of their own, which makes them one exclusive group and
    // lets them form a single row.
    auto* kinds = new QWidget;
    kinds->setObjectName(QStringLiteral("PNL_SUG_KOVETS"));
    auto* kindRow = new QHBoxLayout(kinds);
    m_doc = new QRadioButton(QStringLiteral("Word"));
    m_doc->setObjectName(QStringLiteral("OPT_DOC"));
    m_doc->setAccessibleName(QStringLiteral("Word"));
    m_xls = new QRadioButton(QStringLiteral("Excel"));
    m_xls->setObjectName(QStringLiteral("OPT_XLS"));
    m_xls->setAccessibleName(QStringLiteral("Excel"));
    kindRow->addWidget(m_doc);
    kindRow->addWidget(m_xls);
    auto* kindLabel = new QLabel(caption(":סוג קובץ מצורף"));
    // The container takes no typing itself, so the label points to the first button in it.
    kindLabel->setBuddy(m_doc);
    kinds->setAccessibleName(kindLabel->text());
    form->addRow(kindLabel, kinds);

    m_helpDesk = labelled(form, new QLineEdit, "TXT_EMAIL_VARNO", q("כתובת דוא\"ל של המוקד בורנו טק"));
    m_helpDesk->setToolTip(q("moked@varno.co.il אם רוצים להפעיל שליחת מיילים לורנו יש לרשום כאן"));
    // Replaces the control name that labelled had set as the description, so a screen reader gives
    // the hint instead.
    m_helpDesk->setAccessibleDescription(m_helpDesk->toolTip());

    QPushButton* ok = nullptr;
    top->addLayout(okCancel(*this, ok));
    // Covers only the EMAILFTP.DAT fields, so the help desk's address has to be set separately.
    showForm(m_form);
    m_helpDesk->setText(fromCp(m_form.helpDesk));
    connect(ok, &QPushButton::clicked, this, [this] { m_desktop.guarded([this] { CMD_ISHUR_Click(); }); });
}

// The help-desk box is left alone, because Izuv calls this after reading EMAILFTP.DAT only, and an
// address typed there must not be overwritten.
void EmailWindow::showForm(const MailForm& form) {
    m_server->setText(fromCp(form.server));
    m_recipient->setText(fromCp(form.recipient));
    m_recipient2->setText(fromCp(form.recipient2));
    m_sender->setText(fromCp(form.sender));
    m_subject->setText(fromCp(form.subject));
    m_text->setPlainText(fromCp(form.text));
    (form.excel ? m_xls : m_doc)->setChecked(true);
}

// Takes the boxes first and then lays the file over them, so a keyword that is absent from the
// file leaves the typed text in place. It works on a copy of the form, which becomes the window's
// form just before it is shown.
void EmailWindow::Izuv() {
    MailForm form = m_form;
    form.server = toCp(m_server->text());
    form.recipient = toCp(m_recipient->text());
    form.recipient2 = toCp(m_recipient2->text());
    form.sender = toCp(m_sender->text());
    form.subject = toCp(m_subject->text());
    form.text = toCp(m_text->toPlainText());
    form.excel = m_xls->isChecked();
    form.Izuv(platform::readFile(m_desktop.dataPathNoCase("EMAILFTP.DAT")).value_or(std::string()));
    m_form = form;
    showForm(m_form);
}

// Takes the help desk's address as well, since MailForm::ok writes both mail files. If the second
// write fails, the first has already been done and the window stays open.
void EmailWindow::CMD_ISHUR_Click() {
    m_form.server = toCp(m_server->text());
    m_form.recipient = toCp(m_recipient->text());
    m_form.recipient2 = toCp(m_recipient2->text());
    m_form.sender = toCp(m_sender->text());
    m_form.subject = toCp(m_subject->text());
    m_form.text = toCp(m_text->toPlainText());
    m_form.excel = m_xls->isChecked();
    m_form.helpDesk = toCp(m_helpDesk->text());
    if (m_form.ok(m_desktop))
        accept();
}

// ---------------------------------------------------------------- menu

void MNU_HAGDAROT_Click(Desktop& d) {
    // A person opens it from the shown main window, in "NOGUI" mode too (the
    // servers are changed there only); where no main window is shown nobody
    // can answer it: logged, and cancelled.
    const auto* main = dynamic_cast<const QWidget*>(&d.window());
    // Without a QApplication no widget may be created, so that is tested first. If the desktop's
    // window is a real widget, its visibility decides; if it is not, the cast gives null and
    // No_Gui_Mode decides.
    const bool personHere = qobject_cast<QApplication*>(QCoreApplication::instance()) &&
                            (main ? main->isVisible() : d.state.No_Gui_Mode != 1);
    if (!personHere) {
        d.logQuietMessage("The settings window is not shown: nobody can answer it here");
        return;
    }
    // May be null when none of the program's windows is active; the dialog then has no parent, and
    // the focus is not moved afterwards.
    QWidget* opener = QApplication::activeWindow();
    HagdarotWindow window(d, opener);
    window.exec();
    // However it closed (the advanced window's cancel closes it from within),
    // the keyboard goes back to the window it was opened from.
    if (opener && opener->isVisible()) {
        opener->raise();
        opener->activateWindow();
    }
    // Runs after a cancel as well as after OK, because exec's result is not looked at.
    d.Set_Clock_Menus_Visible();
}

}  // namespace varno::desktop
