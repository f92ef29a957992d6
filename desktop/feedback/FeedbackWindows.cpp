/*
 * Builds and runs the three feedback dialogs from their models. PReadShgWindow lists the events of
 * an intake report and sends the user's choices to its model, which is handed showTovarno as the
 * step that opens the field viewer. showTovarno loads an EventFieldViewer, export included, under
 * a busy cursor and then shows TovarnoWindow until its timer or the user closes it. Sas70Window
 * only lays out a view prepared beforehand. Model text is CP1255 and is converted on its way into
 * a widget, while the literals here are UTF-8.
 */
#include "desktop/feedback/FeedbackWindows.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/FontScheme.h"
#include "desktop/main/ListCellDelegate.h"
#include "desktop/main/ListView.h"
#include "platform/Cp1255.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace varno::desktop::feedback {

namespace {

using platform::fromCp1255;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

void startDialog(QDialog& dialog, const char* name, const QString& caption) {
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setAccessibleName(caption);
    dialog.setWindowTitle(caption);
    dialog.setLayoutDirection(Qt::RightToLeft);
    // The flags replace the defaults, so the title bar offers closing but no minimising or
    // maximising.
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
}

QPushButton* button(const char* name, const QString& caption, const QString& tip = {}) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption);
    if (!tip.isEmpty()) {
        b->setToolTip(tip);
        // The tip doubles as the description that screen readers give after the name.
        b->setAccessibleDescription(tip);
    }
    return b;
}

// The exit button has a picture and no caption: here it closes the viewer,
// and reads so; its control name is its description.
QPushButton* exitButton() {
    auto* b = new QPushButton;
    b->setObjectName(QStringLiteral("CMD_BITUL_IN"));
    b->setIcon(b->style()->standardIcon(QStyle::SP_DialogCloseButton));
    const QString name = u("סגירת החלון");
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setAccessibleDescription(QStringLiteral("CMD_BITUL_IN"));
    return b;
}

// OK and the exit button of the viewers, both closing the window. Without
// `controlNames` the exit button has no description: its name says it all.
void addOkAndExit(QDialog& dialog, QVBoxLayout* layout, const char* okName, bool controlNames = true) {
    auto* buttons = new QHBoxLayout;
    auto* ok = button(okName, u("אישור"));
    ok->setDefault(true);
    auto* exit = exitButton();
    // exitButton has already set the control name as description, so it is cleared again here.
    if (!controlNames)
        exit->setAccessibleDescription(QString());
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Both buttons end the dialog and differ only in the result code, which the callers of these
    // viewers ignore.
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(exit, &QPushButton::clicked, &dialog, &QDialog::reject);
}

// A table reads as its caption; its control name is its description.
QTableWidget* table(const char* name, const QString& caption) {
    // Created without a parent; the dialog owns it once it is added to a layout.
    auto* t = new QTableWidget;
    t->setObjectName(QString::fromLatin1(name));
    t->setAccessibleName(caption);
    t->setAccessibleDescription(QString::fromLatin1(name));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    return t;
}

QTableWidgetItem* item(const std::string& cp1255, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
    // The table takes ownership when the item is set into it.
    auto* i = new QTableWidgetItem(fromCp1255(cp1255));
    i->setTextAlignment(align);
    return i;
}

// Makes a field and its label together: the field is returned and the label comes back through the
// reference. The caller must add both to a layout, which gives them their owner.
QLineEdit* readOnlyField(const char* name, const QString& labelText, QLabel*& label) {
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    field->setAccessibleName(labelText);
    label = new QLabel(labelText);
    label->setBuddy(field);
    return field;
}

} // namespace

// ---------------------------------------------------------------- PReadShg

PReadShgWindow::PReadShgWindow(Desktop& desktop, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_model(desktop) {
    // The constructor goes in a fixed order: build the widgets, load the model, fill the grid,
    // show the options and only then connect the signals.
    const QString caption = fromCp1255(IntakeReportViewer::caption());
    startDialog(*this, "PReadShg", caption);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(caption);
    title->setObjectName(QStringLiteral("Label1"));
    title->setAccessibleName(caption);
    QFont big = title->font();
    // Scaled from the current font, so the title stays in proportion to the user's settings.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);

    auto* form = new QGridLayout;
    QLabel* originalLabel = nullptr;
    QLabel* inputLabel = nullptr;
    m_original = readOnlyField("Txt_ShemKovets_Mekori", u("שם קובץ מקורי:"), originalLabel);
    m_input = readOnlyField("TXT_Input_File", u("שם קובץ דוח קליטה:"), inputLabel);
    form->addWidget(originalLabel, 0, 0);
    form->addWidget(m_original, 0, 1);
    form->addWidget(inputLabel, 1, 0);
    form->addWidget(m_input, 1, 1);
    layout->addLayout(form);

    auto* listLabel = new QLabel(u("רשימת ארועים הכלולים בקובץ:"));
    m_grid = table("VS", u("רשימת ארועים הכלולים בקובץ"));
    listLabel->setBuddy(m_grid);
    layout->addWidget(listLabel);
    layout->addWidget(m_grid, 1);

    auto* panel = new QGroupBox;
    panel->setObjectName(QStringLiteral("Pnl_Tzuga"));
    panel->setAccessibleName(u("תצוגה"));
    panel->setAccessibleDescription(QStringLiteral("Pnl_Tzuga"));
    auto* panelLayout = new QVBoxLayout(panel);
    const QString allText = u("תצוגת כל הארועים  ביחד - ללא אפשרות תיקון שגויים");
    m_allEvents = new QCheckBox(allText);
    m_allEvents->setObjectName(QStringLiteral("Chk_Tzugat_Kol_HaEruim"));
    m_allEvents->setAccessibleName(allText);
    panelLayout->addWidget(m_allEvents);
    auto* options = new QHBoxLayout;
    // Each radio button goes straight into the options row. Once that row joins the panel's layout
    // the three share one parent, and Qt then keeps just one of them checked.
    const auto radio = [options](const char* name, const QString& text) {
        auto* r = new QRadioButton(text);
        r->setObjectName(QString::fromLatin1(name));
        r->setAccessibleName(text);
        options->addWidget(r);
        return r;
    };
    m_hakol = radio("Opt_Hakol", u("הכל"));
    m_nikletu = radio("Opt_Nikletu", u("תקינים בלבד"));
    m_shguim = radio("Opt_Shguim_Bilvad", u("שגויים בלבד"));
    panelLayout->addLayout(options);
    layout->addWidget(panel);

    auto* buttons = new QHBoxLayout;
    auto* ok = button("CMD_ISHUR", u("אישור"));
    ok->setDefault(true); // Enter, also on the grid, is OK
    auto* cancel = button("CMD_BITUL", u("ביטול"), u("יציאה ממסך זה"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout->addLayout(buttons);

    // The load: the report is read once.
    m_model.load();
    // Paths, names and events are available only after the model's load.
    m_input->setText(fromCp1255(m_model.reportPath()));
    m_original->setText(fromCp1255(m_model.originalName()));
    const std::vector<EventCount>& events = m_model.events();
    m_grid->setColumnCount(5);
    m_grid->setHorizontalHeaderLabels({u("ארוע"), u("שם ארוע"), u("נקלטו"), u("שגויים"), u("סה\"כ")});
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Rows and columns must both be counted out before setItem, which ignores cells outside the
    // table.
    m_grid->setRowCount(static_cast<int>(events.size()));
    // A zero count is shown as an empty cell.
    const auto count = [](int n) { return n > 0 ? std::to_string(n) : std::string(); };
    for (size_t r = 0; r < events.size(); ++r) {
        const EventCount& e = events[r];
        const int row = static_cast<int>(r);
        m_grid->setItem(row, 0, item(e.code));
        m_grid->setItem(row, 1, item(e.name));
        m_grid->setItem(row, 2, item(count(e.taken)));
        m_grid->setItem(row, 3, item(count(e.erroneous)));
        m_grid->setItem(row, 4, item(count(e.total)));
    }
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Set before the marked rows are selected, since otherwise each selectRow would replace the
    // selection made before it.
    m_grid->setSelectionMode(QAbstractItemView::MultiSelection);
    // The model counts rows from 1 and the grid from 0; CMD_ISHUR_Click adds the 1 back.
    for (int row : m_model.marked())
        m_grid->selectRow(row - 1);
    m_grid->resizeColumnsToContents();
    showOptions();

    // clicked comes only from the user, unlike toggled, so the setChecked calls in showOptions do
    // not call the model again. After each click the widgets are refreshed from the model, which
    // may have changed more than the clicked option.
    connect(m_allEvents, &QCheckBox::clicked, this, [this](bool ticked) {
        m_model.clickAllEvents(ticked);
        showOptions();
    });
    connect(m_hakol, &QRadioButton::clicked, this, [this] {
        m_model.clickOption(IntakeReportViewer::Option::Hakol);
        showOptions();
    });
    connect(m_nikletu, &QRadioButton::clicked, this, [this] {
        m_model.clickOption(IntakeReportViewer::Option::Nikletu);
        showOptions();
    });
    connect(m_shguim, &QRadioButton::clicked, this, [this] {
        m_model.clickOption(IntakeReportViewer::Option::Shguim_Bilvad);
        showOptions();
    });
    connect(ok, &QPushButton::clicked, this, &PReadShgWindow::CMD_ISHUR_Click);
    // The lambda drops the row and column of the signal: a double click acts on the whole
    // selection, just like OK.
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this] { CMD_ISHUR_Click(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Placed and sized in proportion to the screen, as the viewer always was.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const double v = area.height() / 480.0; // screen height in twips / 7200
        const double h = area.width() / 640.0;  // screen width in twips / 9600
        // On a 1920 by 1080 screen h is 3 and v is 2.25, so the left edge is 1815 * 3 / 15 / 1.25,
        // cut to 290, and the top is 48. The size comes to 1058 by 826.
        const auto px = [](double twips) { return static_cast<int>(twips / 15.0 / 1.25); };
        setGeometry(px(1815 * h), px(400 * v), px(6615 * h), px(6885 * v));
        // The screen fonts, the grid keeping its own, then the colour scheme.
        desktop.state.Grid_Resize_Skip = -1; // Keep_Grid_Fonts
        Resize_Fonts(this, area.height(), true);
        // The flag lives in the desktop's shared state, so it goes back to 0 right after the one
        // call it is meant for.
        desktop.state.Grid_Resize_Skip = 0;
    }
    // Stands outside the screen check, so the colours are set even when no primary screen is
    // reported.
    Set_Contrast_Colors(this, desktop.state.Contrast_Mode);
}

// Copies the model's state into the widgets and never the other way, so it can be called after any
// change to the model. Checking one radio button unchecks the other two.
void PReadShgWindow::showOptions() {
    m_allEvents->setChecked(m_model.allEvents());
    m_allEvents->setEnabled(m_model.allEventsEnabled());
    m_hakol->setEnabled(m_model.hakolEnabled());
    switch (m_model.option()) {
    case IntakeReportViewer::Option::Hakol:
        m_hakol->setChecked(true);
        break;
    case IntakeReportViewer::Option::Nikletu:
        m_nikletu->setChecked(true);
        break;
    case IntakeReportViewer::Option::Shguim_Bilvad:
        m_shguim->setChecked(true);
        break;
    }
}

void PReadShgWindow::CMD_ISHUR_Click() {
    // The set puts the selected rows in ascending order, whatever order they were clicked in.
    std::set<int> marked;
    for (const QModelIndex& index : m_grid->selectionModel()->selectedRows())
        marked.insert(index.row() + 1);
    m_model.setMarked(marked);
    // The model gets the opening of the viewer as a callback and reports an outcome. The viewer
    // runs inside the desktop's guarded call with this dialog as its parent, and the value
    // showTovarno returns is not used.
    const auto outcome = m_model.ok([this] {
        m_desktop.guarded([this] { showTovarno(m_desktop, m_model.allEvents(), m_model.filter(), this); });
    });
    // With other outcomes the dialog stays open with its selection.
    if (outcome == IntakeReportViewer::OkOutcome::ViewerShownAndClose)
        accept();
}

// ---------------------------------------------------------------- Tovarno

TovarnoWindow::TovarnoWindow(const EventFieldViewer& viewer, QWidget* parent) : QDialog(parent) {
    // The constructor copies what it shows into table items and keeps no reference to the viewer.
    const FieldGrid& fields = viewer.grid();
    const QString caption = fromCp1255(fields.caption.value_or(EventFieldViewer::caption()));
    startDialog(*this, "Tovarno", caption);
    auto* layout = new QVBoxLayout(this);
    auto* panel = new QGroupBox;
    panel->setObjectName(QStringLiteral("sspan"));
    panel->setAccessibleName(caption);
    panel->setAccessibleDescription(QStringLiteral("sspan"));
    auto* panelLayout = new QVBoxLayout(panel);
    m_grid = table("vs", u("שדות הרשומה"));
    panelLayout->addWidget(m_grid);
    layout->addWidget(panel, 1);

    m_grid->setColumnCount(11);
    const FieldRow& h = fields.headings;
    // Must hold eleven entries, one per column, because the loop below indexes it without a check;
    // the same goes for the cells of each row.
    const std::vector<std::string> headings = {h.number, h.name, h.position, h.length, h.picture, h.content,
                                               h.type, "", h.marked ? "*" : "", "", ""};
    for (int c = 0; c < 11; ++c)
        m_grid->setHorizontalHeaderItem(c, item(headings[static_cast<size_t>(c)],
                                                c == 0 ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter));
    m_grid->setRowCount(static_cast<int>(fields.rows.size()));
    for (size_t r = 0; r < fields.rows.size(); ++r) {
        const FieldRow& f = fields.rows[r];
        const int row = static_cast<int>(r);
        const std::vector<std::string> cells = {f.number, f.name, f.position, f.length, f.picture, f.content,
                                                f.type, "", f.marked ? "*" : "", "", ""};
        for (int c = 0; c < 11; ++c)
            m_grid->setItem(row, c, item(cells[static_cast<size_t>(c)]));
        // The name cell exists by now, as the loop above has filled the row.
        if (f.marked)
            m_grid->item(row, 1)->setForeground(QColor(128, 0, 0));
        // A hidden row is still created, so table rows and field rows keep the same index.
        m_grid->setRowHidden(row, f.hidden);
    }
    // Widths in twips, 15 to a pixel; 6 to 9 hold data only.
    const int widths[] = {300, 0, 450, 600, 1050, 1500, 0, 0, 0, 0, 340};
    for (int c = 0; c < 11; ++c) {
        // Width 0 hides a column, except column 1, which takes the space left over. The others are
        // divided down to whole pixels: 300 gives 20 and 340 gives 22.
        if (widths[c] == 0 && c != 1)
            m_grid->setColumnHidden(c, true);
        else if (c != 1)
            m_grid->setColumnWidth(c, widths[c] / 15);
    }
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);

    addOkAndExit(*this, layout, "CMD_ISHUR");

    // The timer is only prepared here; showTovarno starts it. When it fires it accepts the dialog,
    // just as the OK button does.
    Timer_Unload.setObjectName(QStringLiteral("Timer_Unload"));
    Timer_Unload.setSingleShot(true);
    Timer_Unload.setInterval(500);
    connect(&Timer_Unload, &QTimer::timeout, this, &QDialog::accept);
    resize(505, 428);
}

// Runs one viewing from start to end. The result is false if the field list could not be built, in
// which case load has already shown the message and no window opens.
bool showTovarno(Desktop& desktop, bool allEvents, ExportFilter filter, QWidget* parent) {
    EventFieldViewer viewer(desktop);
    bool busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The flag makes
    // repeated calls harmless: load may call this before its message, the export receives it as
    // well, and it is called once more below.
    viewer.resetPointer = [&busy] {
        if (busy)
            QApplication::restoreOverrideCursor();
        busy = false;
    };
    const bool loaded = viewer.load(allEvents, filter);
    // Covers the paths on which nothing has restored the cursor yet.
    viewer.resetPointer();
    if (!loaded)
        return false;
    // Built after load, so the export call has already returned when the window appears.
    TovarnoWindow window(viewer, parent);
    // Started before exec, which blocks until the dialog closes; the timer then runs in the
    // dialog's own event loop.
    window.Timer_Unload.start();
    window.exec();
    return true;
}

// ---------------------------------------------------------------- SAS70

Sas70Window::Sas70Window(const Sas70View& view, QWidget* parent) : QDialog(parent) {
    // Everything shown comes from the view, which is needed only during construction because the
    // texts are copied into items.
    const QString caption = fromCp1255(sas70Caption());
    startDialog(*this, "SAS70", caption);
    auto* layout = new QVBoxLayout(this);

    // The tables read as they show: numbers and codes left to right ("-17"),
    // Hebrew right to left; only the columns a person sees; described by
    // what they hold.
    const auto sasTable = [](const char* name, const QString& caption, const QString& description) {
        auto* t = new ListTable;
        t->setObjectName(QString::fromLatin1(name));
        t->setAccessibleName(caption);
        t->setAccessibleDescription(description);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->setVisible(false);
        // The table is the delegate's parent and so deletes it; setItemDelegate alone would not
        // take ownership.
        t->setItemDelegate(new ListCellDelegate(t));
        return t;
    };
    m_summary = sasTable("VsD", u("סיכום הקובץ"),
                         u("שם קובץ ההיזון החוזר, שם הקובץ ומספרו, מספר הרשומות שנוספו, בוטלו ושונו בורנו ומועד הקליטה"));
    // The view must supply eight headings and eight values, as the loop reads both by column
    // number.
    m_summary->setColumnCount(8);
    m_summary->setRowCount(1);
    for (int c = 0; c < 8; ++c) {
        m_summary->setHorizontalHeaderItem(c, item(view.summaryHeadings[static_cast<size_t>(c)], Qt::AlignCenter));
        m_summary->setItem(0, c, item(view.summary[static_cast<size_t>(c)], Qt::AlignCenter));
    }
    m_summary->resizeColumnsToContents();
    // Set before the fixed height below, which adds this minimum to the height of the single row
    // and 6 pixels.
    m_summary->horizontalHeader()->setMinimumHeight(m_summary->horizontalHeader()->sizeHint().height() * 2);
    m_summary->setFixedHeight(m_summary->horizontalHeader()->minimumHeight() + m_summary->rowHeight(0) + 6);
    layout->addWidget(m_summary);

    m_records = sasTable("Vs", u("רשומות הקובץ"),
                         u("רשומה בכל שורה: מצב העדכון, סוג הרשומה, מפעל, עובד, שם, וכל תו של הרשומה בעמודה משלו"));
    m_records->setColumnCount(kSas70Columns);
    m_records->setRowCount(static_cast<int>(view.rows.size()));
    const QColor grey(128, 128, 128);
    const QColor changed(202, 237, 239);
    for (int c = 0; c < kSas70Columns; ++c) {
        const auto col = static_cast<size_t>(c);
        std::string heading = view.heading0[col] + "\n" + view.heading1[col];
        // The even columns from 2 to 14 are separators and get no heading.
        if (c >= 2 && c <= 14 && c % 2 == 0)
            heading.clear();
        // The ruler's tens stand whole on the digits' line ("20"), never one
        // digit above the other.
        if (c >= 15 && !view.heading0[col].empty())
            heading = "\n" + view.heading0[col] + view.heading1[col];
        // Column 7 has its heading on the right like its cells; the other headings are centred,
        // even above right-aligned cells.
        m_records->setHorizontalHeaderItem(c, item(heading, c == 7 ? Qt::AlignRight | Qt::AlignVCenter
                                                                   : Qt::AlignCenter));
    }
    for (size_t r = 0; r < view.rows.size(); ++r) {
        const int row = static_cast<int>(r);
        for (int c = 0; c < kSas70Columns; ++c) {
            const Sas70Cell& cell = view.rows[r].cells[static_cast<size_t>(c)];
            const bool rightAligned = c == 1 || c == 3 || c == 7 || c == 9 || c == 11;
            auto* i = item(cell.text, rightAligned ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
            if (cell.highlighted)
                i->setBackground(changed);
            // Comes after the highlight, so a separator stays grey even in a highlighted cell.
            if (c >= 2 && c <= 14 && c % 2 == 0)
                i->setBackground(grey);
            m_records->setItem(row, c, i);
        }
    }
    // Column 0 is filled like the rest but not shown.
    m_records->setColumnHidden(0, true);
    // Must run before the fixed widths below, which it would otherwise overwrite. The odd columns
    // up to 13 keep the width found here.
    m_records->resizeColumnsToContents();
    const int charWidth = m_records->fontMetrics().horizontalAdvance(QLatin1Char('W'));
    // The thin grey separators are drawn, not read.
    for (int c = 2; c <= 14; c += 2) {
        m_records->setColumnWidth(c, 1);
        setColumnUnread(*m_records, c);
    }
    for (int c = 15; c < kSas70Columns; ++c) {
        const int tens = view.heading0[static_cast<size_t>(c)].empty()
                             ? 0
                             : m_records->fontMetrics().horizontalAdvance(QStringLiteral("00")) + 6;
        // The wider of two needs wins. If "W" takes 10 pixels, the character needs 13 + 4 = 17; a
        // tens heading whose "00" takes 14 needs 20, so that column gets 20.
        m_records->setColumnWidth(c, std::max(static_cast<int>(charWidth * 1.3 + 0.5) + 4, tens));
    }
    // Comes after the widths are final, since row heights can depend on how text wraps in its
    // column.
    m_records->resizeRowsToContents();
    // The stretch factor gives spare height to the records, while the summary above keeps its
    // fixed height.
    layout->addWidget(m_records, 1);

    addOkAndExit(*this, layout, "cmd_ishur", false);
    resize(900, 520);
}

} // namespace varno::desktop::feedback
