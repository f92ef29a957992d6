// The main window and the windows it opens read as a clerk reads them, on
// the screens clerks have (1024 x 768 and 1920 x 1080): file names whole in
// every list, a path cut at its start, a Hebrew sentence holding a path right
// to left with the path whole inside it, masks and numbers left to right, the
// lists printed whole, the SAS70 viewer opened by the keyboard, and every list
// and box named for a screen reader. Screenshots are left in the build folder.

#include "desktop/tests/ScreenFixture.h"

#include "desktop/feedback/FeedbackSetup.h"
#include "desktop/feedback/FeedbackWindows.h"
#include "desktop/incoming/MsgFrm.h"
#include "desktop/main/AboutBox.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListCellDelegate.h"
#include "desktop/main/ListViewRules.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "desktop/operator/OperatorWindowsQt.h"
#include "desktop/settings/SettingsWindows.h"
#include "platform/QtTranslations.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TestTime.h"

#include <QAccessible>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace varno::desktop::testing {
namespace {

const QChar kLri(0x2066), kPdi(0x2069), kEllipsis(0x2026);

class WindowReading : public ::testing::Test {};

TEST_F(WindowReading, OnBothScreens) {
    if (screenUnderTest())
        GTEST_SKIP() << "the run on one screen";
    runOnClerksScreens("Reading.*");
}

// A cell as the list draws it: its text, direction, and what of it shows
// in the room its column gives.
struct Drawn {
    QString text;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QString shown;
    bool wraps = false; // drawn over lines (a row shows its first only)
};

Drawn drawn(QAbstractItemView* v, const QModelIndex& index) {
    auto* delegate = qobject_cast<ListCellDelegate*>(v->itemDelegate());
    if (!delegate)
        return {};
    QStyleOptionViewItem o;
    o.initFrom(v->viewport());
    o.rect = v->visualRect(index);
    o.font = v->font();
    o.fontMetrics = QFontMetrics(v->font());
    o.widget = v;
    delegate->initStyleOption(&o, index);
    const QRect room = v->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, v);
    const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
    return {o.text, o.direction, o.fontMetrics.elidedText(o.text, o.textElideMode, room.width() - 2 * margin),
            (o.features & QStyleOptionViewItem::WrapText) != 0};
}

QString plain(QString text) { return text.remove(kLri).remove(kPdi); }

QString accessible(QObject* o, QAccessible::Text what) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(what) : QString();
}

// A program's standard output.
QString toolOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(varno::fixtures::scaledMs(60000)))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

class Reading : public ScreenFixture {
  protected:
    void TearDown() override {
        if (main) {
            desktop->setWindow(&window);
            main.reset();
        }
        ScreenFixture::TearDown();
    }

    // The real main window, its lists loaded by the real engine side.
    void startMain() {
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        installMainCommands(*desktop);
        installFeedback(*desktop);
        new EngineSide(*desktop); // owned by the desktop
        ASSERT_TRUE(desktop->Form_Load(clientLine()));
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }

    // The names of the shared table and the bureau's names, in rows of every list.
    std::vector<std::string> fillLists() {
        DesktopState& s = desktop->state;
        std::vector<std::string> names = {"ABC12347.PCF", "ABC12345.PCF-10.SHG", "7XX02617.ZIP"};
        for (const auto& c : fixtures::sentFileNames())
            names.push_back(platform::utf8ToCp1255(c.name));
        const std::string folder = "/home/clerk/" + cp("שכר עבודה") + "/december payroll/";
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            s.VsVarno.addRow({"", name, "14/12/26", "10:00", cp("ממתין להורדה"), "", "12345", "7"});
            s.VsIn.addRow({"rec", name, "14/12/26", "10:00",
                           i == 1 ? cp("הקובץ נשמר בשם ") + "/home/clerk/from varno/ABC12345.SHG" : cp("הורד"),
                           "2048", "7", "123", "14/12/26", "10:05", ""});
            std::vector<std::string> out(kOutCols);
            out[OutCol::Control] = "rec";
            out[OutCol::Source] = folder + name;
            out[OutCol::BureauName] = i == 0 ? "ABC12347.PCF" : "ABC1234" + std::to_string(i % 10) + ".PCF";
            out[OutCol::Date] = "14/12/26";
            out[OutCol::Time] = "10:00";
            out[OutCol::Status] = cp("נשלח בהצלחה");
            out[OutCol::Serial] = std::to_string(i + 1);
            out[OutCol::Destination] = "USER=ABC0001/1234";
            s.VsOut.addRow(out);
        }
        QApplication::processEvents();
        return names;
    }

    QString shot(const char* name) const { return shotPath(name, screen); }

    std::unique_ptr<MainWindow> main;
};

// Every name column is as wide as its names, after a fill and after "fit
// columns": every name shows whole, but one longer than two thirds of the
// list, which gives way and shows whole as the cell's tool tip.
void expectNamesWhole(QTableView* v, std::initializer_list<int> cols) {
    SCOPED_TRACE(v->objectName().toStdString());
    const int room = v->viewport()->width() * 2 / 3;
    for (int c : cols) {
        SCOPED_TRACE(c);
        EXPECT_GE(v->columnWidth(c), std::min(static_cast<QAbstractItemView*>(v)->sizeHintForColumn(c), room));
        for (int r = 0; r < v->model()->rowCount(); ++r) {
            const Drawn d = drawn(v, v->model()->index(r, c));
            if (v->fontMetrics().horizontalAdvance(d.text) < room - 20) {
                EXPECT_EQ(d.shown, d.text) << plain(d.text).toStdString();
            }
        }
    }
}

// Every path of the column shows its file name whole: whole, or cut at its
// start (an overlong name gives way as in expectNamesWhole).
void expectFileNamesInView(QTableView* v, int col) {
    for (int r = 0; r < v->model()->rowCount(); ++r) {
        const Drawn d = drawn(v, v->model()->index(r, col));
        SCOPED_TRACE(d.text.toStdString());
        EXPECT_EQ(d.direction, Qt::LeftToRight);
        EXPECT_FALSE(d.wraps);
        EXPECT_TRUE(d.shown == d.text || d.shown.startsWith(kEllipsis)) << d.shown.toStdString();
        const QString name = d.text.mid(d.text.lastIndexOf(u'/') + 1);
        if (v->fontMetrics().horizontalAdvance(name) < v->viewport()->width() * 2 / 3 - 20) {
            EXPECT_TRUE(d.shown.endsWith(name)) << d.shown.toStdString();
        }
    }
}

TEST_F(Reading, NamesShowWholeAndPathsReadInTheirSentences) {
    startMain();
    fillLists();
    QTableView* varno = main->listView(ListId::VsVarno);
    QTableView* in = main->listView(ListId::VsIn);
    QTableView* out = main->listView(ListId::VsOut);
    expectNamesWhole(varno, {VarnoCol::Name});
    expectNamesWhole(in, {InCol::Name, InCol::Status});
    EXPECT_TRUE(main->grab().save(shot("lists-incoming"), "PNG"));
    // "Fit columns" keeps the names whole too.
    main->action("MNU_IN_AUTOSIZE")->trigger();
    expectNamesWhole(varno, {VarnoCol::Name});
    expectNamesWhole(in, {InCol::Name, InCol::Status});

    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out->isVisible(); }, varno::fixtures::scaledMs(10000)));
    QApplication::processEvents();
    expectNamesWhole(out, {OutCol::BureauName});
    expectFileNamesInView(out, OutCol::Source);
    main->action("MNU_OUT_AUTOSIZE")->trigger();
    expectNamesWhole(out, {OutCol::BureauName});
    expectFileNamesInView(out, OutCol::Source);
    EXPECT_TRUE(main->grab().save(shot("lists-outgoing"), "PNG"));

    // Where a person narrows the column, a path gives way at its start: its
    // file name stays in view.
    out->horizontalHeader()->resizeSection(OutCol::Source, 150);
    for (int r = 0; r < out->model()->rowCount(); ++r) {
        const Drawn d = drawn(out, out->model()->index(r, OutCol::Source));
        SCOPED_TRACE(d.text.toStdString());
        EXPECT_EQ(d.direction, Qt::LeftToRight);
        EXPECT_FALSE(d.wraps);
        EXPECT_TRUE(d.shown.startsWith(kEllipsis)) << d.shown.toStdString();
        const QString name = d.text.mid(d.text.lastIndexOf(u'/') + 1);
        if (out->fontMetrics().horizontalAdvance(name) < 100) {
            EXPECT_TRUE(d.shown.endsWith(name)) << d.shown.toStdString();
        }
    }
    EXPECT_TRUE(main->grab().save(shot("lists-outgoing-narrow"), "PNG"));

    // The Hebrew sentence holding a path reads right to left, the path one
    // isolate inside it; narrowed, it gives way at its end.
    QTest::mouseClick(main->button("cmdMainTab(0)"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return in->isVisible(); }, varno::fixtures::scaledMs(10000)));
    const QModelIndex saved = in->model()->index(1, InCol::Status);
    Drawn d = drawn(in, saved);
    EXPECT_EQ(d.direction, Qt::RightToLeft);
    EXPECT_FALSE(d.wraps);
    EXPECT_EQ(d.text, QString::fromUtf8("הקובץ נשמר בשם ") + kLri + QStringLiteral("/home/clerk/from varno/ABC12345.SHG") +
                          kPdi);
    EXPECT_EQ(d.shown, d.text);
    in->horizontalHeader()->resizeSection(InCol::Status, in->fontMetrics().horizontalAdvance(QString::fromUtf8("הקובץ נשמר בשם /home")));
    d = drawn(in, saved);
    EXPECT_TRUE(d.shown.startsWith(QString::fromUtf8("הקובץ נשמר"))) << d.shown.toStdString() << " "
                                                                     << in->columnWidth(4);
    EXPECT_TRUE(plain(d.shown).endsWith(kEllipsis)) << d.shown.toStdString();
    EXPECT_TRUE(main->grab().save(shot("lists-incoming-narrow"), "PNG"));
}

// After a send, at 1024 as at 1920, every outgoing row's status shows whole
// beside the longest names of the table, and so does its heading: the path
// gives way at its start, never the status; so too after "fit columns".
TEST_F(Reading, TheOutgoingStatusStaysInViewBesideLongPaths) {
    startMain();
    fillLists();
    DesktopState& s = desktop->state;
    {
        GridUpdate update(s.VsOut);
        for (int r = 1; r < s.VsOut.rows(); ++r)
            s.VsOut.setText(r, OutCol::Status, cp("נקלט"));
    }
    QTableView* out = main->listView(ListId::VsOut);
    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out->isVisible(); }, varno::fixtures::scaledMs(10000)));
    QApplication::processEvents();
    auto expectStatusInView = [&](const char* when) {
        SCOPED_TRACE(when);
        const QRect port = out->viewport()->rect();
        const QHeaderView* h = out->horizontalHeader();
        const QRect heading(h->sectionViewportPosition(OutCol::Status), 0, h->sectionSize(OutCol::Status), 1);
        EXPECT_GE(heading.left(), 0);
        EXPECT_LE(heading.right(), h->viewport()->width());
        EXPECT_GE(heading.width(), h->fontMetrics().horizontalAdvance(QString::fromUtf8("מצב")));
        for (int r = 0; r < out->model()->rowCount(); ++r) {
            const QModelIndex status = out->model()->index(r, OutCol::Status);
            const QRect cell = out->visualRect(status);
            EXPECT_GE(cell.left(), port.left()) << r;
            EXPECT_LE(cell.right(), port.right()) << r;
            const Drawn d = drawn(out, status);
            EXPECT_EQ(d.shown, d.text) << r;
            // The path shows its end, cut at its start where it must be.
            const Drawn path = drawn(out, out->model()->index(r, OutCol::Source));
            EXPECT_TRUE(path.shown == path.text || path.shown.startsWith(kEllipsis)) << path.shown.toStdString();
        }
    };
    expectStatusInView("after the send");
    EXPECT_TRUE(main->grab().save(shot("lists-outgoing-status"), "PNG"));
    main->action("MNU_OUT_AUTOSIZE")->trigger();
    QApplication::processEvents();
    expectStatusInView("after fitting the columns");
    // A narrower window: the path gives way again.
    main->resize(main->width() * 4 / 5, main->height());
    QApplication::processEvents();
    expectStatusInView("in a narrower window");
    EXPECT_TRUE(main->grab().save(shot("lists-outgoing-status-narrow"), "PNG"));
}

// The ink of a cell as drawn, left to right: one box a glyph (the columns
// of ink between blank columns).
std::vector<QRect> glyphsDrawn(QAbstractItemView* v, const QModelIndex& index) {
    const QImage shot = v->viewport()->grab().toImage();
    const QRect cell = v->visualRect(index).adjusted(2, 2, -2, -2);
    // The background: the colour of most of the cell.
    QHash<QRgb, int> counts;
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            ++counts[shot.pixel(x, y)];
    QRgb back = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(back)) back = it.key();
    auto ink = [&](int x, int y) { return qGray(shot.pixel(x, y)) < qGray(back) - 80; };
    std::vector<QRect> glyphs;
    QRect current;
    for (int x = cell.left(); x <= cell.right(); ++x) {
        QRect column;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            if (ink(x, y)) column |= QRect(x, y, 1, 1);
        if (column.isNull()) {
            if (!current.isNull()) glyphs.push_back(current);
            current = QRect();
        } else {
            current |= column;
        }
    }
    if (!current.isNull()) glyphs.push_back(current);
    return glyphs;
}

// The employee number of the SAS70 feedback line is "-17".
std::string feedbackLine() {
    std::string base = "250" + std::string("1234") + "      -17" + "ABCDE     " + "FGH    ";
    base.resize(123, ' ');
    return "ABC12345" + std::string("00007") + "1" + "1" + base + "\r\n";
}

TEST_F(Reading, EnterOnTheFeedbackColumnOpensTheSas70Viewer) {
    startMain();
    DesktopState& s = desktop->state;
    layoutVsOut(s.VsOut, true);
    s.FromVarnoSas = data() + "SAS70/";
    write("SAS70/FB 16.TXT", feedbackLine());
    std::vector<std::string> row(kOutColsSas70);
    row[OutCol::Source] = data() + "PAY.PCF";
    row[OutCol::BureauName] = "ABC12345";
    row[OutCol::Serial] = "-7"; // negated: its feedback was taken in
    row[OutCol::FeedbackCopy] = "FB 16.TXT";
    s.VsOut.addRow(row);
    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    QTableView* out = main->listView(ListId::VsOut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out->isVisible(); }, varno::fixtures::scaledMs(10000)));

    // The destination column first: Enter there opens nothing.
    out->scrollTo(out->model()->index(0, OutCol::Destination));
    QTest::mouseClick(out->viewport(), Qt::LeftButton, {},
                      out->visualRect(out->model()->index(0, OutCol::Destination)).center());
    ASSERT_EQ(out->currentIndex().column(), OutCol::Destination);
    bool opened = false;
    QString seen;
    std::vector<QRect> summaryGlyphs;
    auto watch = [&] {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* viewer = qobject_cast<feedback::Sas70Window*>(QApplication::activeModalWidget());
            if (!viewer)
                return;
            poll->stop();
            poll->deleteLater();
            opened = true;
            QTest::qWait(50);
            // The serial reads "-7" as drawn: the minus, a short flat
            // stroke, stands left of the digit.
            if (auto* summary = viewer->findChild<QTableWidget*>(QStringLiteral("VsD"))) {
                const QModelIndex serial = summary->model()->index(0, 2);
                EXPECT_EQ(serial.data().toString(), QStringLiteral("-7"));
                summaryGlyphs = glyphsDrawn(summary, serial);
            }
            auto* records = viewer->findChild<QTableWidget*>(QStringLiteral("Vs"));
            if (records) {
                // The employee number reads "-17", the ruler's "2" and "0" of character 20.
                const Drawn number = drawn(records, records->model()->index(0, 7));
                seen = number.text;
                EXPECT_EQ(number.shown, number.text);
                EXPECT_TRUE(viewer->grab().save(shot("sas70-viewer"), "PNG"));
                const int twenty = feedback::kSas70Columns - 20;
                const QString heading = records->horizontalHeaderItem(twenty)->text();
                EXPECT_EQ(heading.trimmed(), QStringLiteral("20"));
                EXPECT_GE(records->columnWidth(twenty),
                          records->fontMetrics().horizontalAdvance(QStringLiteral("20")));
                records->scrollTo(records->model()->index(0, twenty));
            }
            EXPECT_TRUE(viewer->grab().save(shot("sas70-viewer-ruler"), "PNG"));
            QTest::keyClick(viewer, Qt::Key_Escape);
        });
        poll->start();
        return poll;
    };
    QTimer* poll = watch();
    QTest::keyClick(out, Qt::Key_Return);
    EXPECT_FALSE(opened);
    delete poll;

    // One step on (the next column is on the left in the Hebrew list), then Enter.
    QTest::keyClick(out, Qt::Key_Left);
    ASSERT_EQ(out->currentIndex().column(), OutCol::Checksum);
    watch();
    QTest::keyClick(out, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, varno::fixtures::scaledMs(10000)));
    EXPECT_EQ(seen, kLri + QStringLiteral("-17") + kPdi);
    ASSERT_EQ(summaryGlyphs.size(), 2u);
    EXPECT_LT(summaryGlyphs[0].height() * 3, summaryGlyphs[1].height()) << "the minus is not at the left";
    EXPECT_GT(summaryGlyphs[0].width(), summaryGlyphs[0].height());
    EXPECT_EQ(s.Feedback_File_Path, s.FromVarnoSas + "FB 16.TXT");
}

// The words pdftotext finds on the pages, with their boxes and the pages' widths.
struct PrintedWord {
    QString text;
    double left, right, pageWidth;
};

std::vector<PrintedWord> printedWords(const QString& pdf) {
    const QString html = toolOutput(QStringLiteral("pdftotext"), {"-bbox", "-enc", "UTF-8", pdf, "-"});
    std::vector<PrintedWord> words;
    double width = 0;
    static const QRegularExpression page(QStringLiteral("<page width=\"([0-9.]+)\""));
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">([^<]*)</word>"));
    for (const QString& line : html.split(u'\n')) {
        if (const auto m = page.match(line); m.hasMatch())
            width = m.captured(1).toDouble();
        if (const auto m = word.match(line); m.hasMatch())
            words.push_back({m.captured(3).replace(QStringLiteral("&amp;"), QStringLiteral("&")),
                             m.captured(1).toDouble(), m.captured(2).toDouble(), width});
    }
    return words;
}

int visibleChars(const QString& text) {
    int n = 0;
    for (QChar c : text)
        n += !c.isSpace() && c != kLri && c != kPdi;
    return n;
}

TEST_F(Reading, TheListsPrintWhole) {
    startMain();
    const std::vector<std::string> names = fillLists();
    DesktopState& s = desktop->state;
    // The outgoing list after a send, with its SAS70 columns: a send date of
    // four-digit year, a checksum; the feedback columns still empty.
    layoutVsOut(s.VsOut, true);
    {
        GridUpdate update(s.VsOut);
        for (int r = 1; r < s.VsOut.rows(); ++r) {
            s.VsOut.setText(r, OutCol::SendDate, "16/12/2026");
            s.VsOut.setText(r, OutCol::SendTime, "10:05");
            s.VsOut.setText(r, OutCol::Checksum, "9F3A" + std::to_string(10000 + r));
        }
    }
    QApplication::processEvents();
    MainCommands* commands = mainCommands(*desktop);
    ASSERT_NE(commands, nullptr);
    for (const auto& [item, grid, list] : {std::tuple{"MNU_FILE_IN_PRINT_LIST", &s.VsIn, ListId::VsIn},
                                           std::tuple{"MNU_FILE_OUT_PRINT_LIST", &s.VsOut, ListId::VsOut}}) {
        SCOPED_TRACE(item);
        const QString pdf = QString::fromStdString(dir.file(std::string(item) + ".pdf").string());
        main->choosePrinter = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        };
        main->action(item)->trigger();
        ASSERT_TRUE(QFile::exists(pdf));
        EXPECT_TRUE(toolOutput(QStringLiteral("pdfinfo"), {pdf}).contains(QStringLiteral("(A4)")));
        const std::vector<PrintedWord> words = printedWords(pdf);
        ASSERT_FALSE(words.empty());
        int printed = 0;
        QStringList texts;
        for (const PrintedWord& w : words) {
            EXPECT_GE(w.left, 0) << w.text.toStdString();
            EXPECT_LE(w.right, w.pageWidth) << w.text.toStdString();
            printed += visibleChars(w.text);
            texts << w.text;
        }
        // Every shown cell's text is on the page, nothing cut.
        QTableView* view = main->listView(list);
        int wanted = 0;
        QStringList emptyHeadings;
        QSet<QString> printedWords;  // the words of the title and of the columns that hold text
        for (const QString& word : platform::fromCp1255(printTitle(list == ListId::VsIn, QDateTime())).split(u' '))
            printedWords.insert(word);
        for (int c = 0; c < grid->cols(); ++c) {
            if (view->isColumnHidden(c))
                continue;
            int data = 0;
            for (int r = 1; r < grid->rows(); ++r)
                data += visibleChars(platform::fromCp1255(grid->text(r, c)));
            const QString heading = platform::fromCp1255(grid->text(0, c)).simplified();
            if (data == 0) {
                emptyHeadings << heading;
                continue;
            }
            for (const QString& word : heading.split(u' '))
                printedWords.insert(word);
            wanted += data + visibleChars(heading);
        }
        EXPECT_GE(printed, wanted);
        // A column empty in every row takes no room: not even its heading is printed.
        EXPECT_FALSE(emptyHeadings.isEmpty());
        for (const QString& heading : emptyHeadings)
            for (const QString& word : heading.split(u' ')) {
                if (printedWords.contains(word))
                    continue;
                QString backwards = word;
                std::reverse(backwards.begin(), backwards.end());
                EXPECT_FALSE(texts.contains(word) || texts.contains(backwards))
                    << "the empty column " << heading.toStdString() << " is printed";
            }
        // Every short name, date, time and checksum stands whole on one line.
        for (int r = 1; r < grid->rows(); ++r) {
            const std::vector<int> whole =
                list == ListId::VsOut
                    ? std::vector<int>{OutCol::BureauName, OutCol::Date, OutCol::Time, OutCol::SendDate,
                                       OutCol::SendTime, OutCol::Serial, OutCol::Checksum}
                    : std::vector<int>{InCol::Date, InCol::Time, InCol::Size, InCol::DownloadDate, InCol::DownloadTime};
            for (int c : whole) {
                const QString text = platform::fromCp1255(grid->text(r, c));
                EXPECT_TRUE(texts.contains(text)) << "broken: " << text.toStdString();
            }
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("ABC12345.PCF-10.SHG")) || list == ListId::VsOut)
            << texts.join(u' ').toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("ABC12347.PCF"))) << texts.join(u' ').toStdString();
        // Dates, times and names stand whole on one line, the period in its place.
        if (list == ListId::VsIn) {
            EXPECT_TRUE(texts.contains(QStringLiteral("7XX02617.ZIP"))) << texts.join(u' ').toStdString();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("14/12/26"))) << texts.join(u' ').toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("10:00"))) << texts.join(u' ').toStdString();
        static const QRegularExpression digitsAndMarks(QStringLiteral("^[0-9/:]*[0-9][0-9/:]*$"));
        static const QRegularExpression whole(QStringLiteral("^(\\d{1,2}/\\d{1,2}/(\\d\\d|\\d{4})|\\d\\d:\\d\\d(:\\d\\d)?|\\d+)$"));
        for (const QString& t : texts) {
            if (digitsAndMarks.match(t).hasMatch()) {
                EXPECT_TRUE(whole.match(t).hasMatch()) << "a date or time broken: " << t.toStdString();
            }
        }
        QProcess::execute(QStringLiteral("pdftoppm"),
                          {"-png", "-r", "70", "-f", "1", "-l", "1", pdf,
                           QString(shot(item)).chopped(4)});
    }
}

TEST_F(Reading, MasksReadLeftToRight) {
    desktop->state.Varnodir = data();
    MitkademWindow advanced(*desktop);
    advanced.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&advanced));
    auto* filter = advanced.findChild<QTableWidget*>(QStringLiteral("Vs_Filter"));
    ASSERT_NE(filter, nullptr);
    // The person types a mask into the first row.
    const QRect cell = filter->visualRect(filter->model()->index(0, 0));
    QTest::mouseClick(filter->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(filter, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClicks(editor, QStringLiteral("*.TXT"));
    // On to the next row: the mask is taken.
    QTest::mouseClick(filter->viewport(), Qt::LeftButton, {}, filter->visualRect(filter->model()->index(1, 0)).center());
    ASSERT_NE(filter->item(0, 0), nullptr);
    EXPECT_EQ(filter->item(0, 0)->text(), QStringLiteral("*.TXT"));
    EXPECT_EQ(filter->layoutDirection(), Qt::LeftToRight);
    // The example reads to a screen reader as it shows.
    auto* example = advanced.findChild<QLabel*>(QStringLiteral("LBL_FILTER_EXAMPLE"));
    ASSERT_NE(example, nullptr);
    EXPECT_EQ(accessible(example, QAccessible::Name), QString::fromUtf8("למשל: *.DAT"));
    EXPECT_EQ(plain(example->text()).simplified(), QString::fromUtf8("למשל: *.DAT"));
    EXPECT_TRUE(advanced.grab().save(shot("settings-advanced-masks"), "PNG"));
    EXPECT_TRUE(example->grab().scaled(example->size() * 3).save(shot("settings-advanced-example"), "PNG"));
    advanced.reject();
}

TEST_F(Reading, ListsAndBoxesReadAsTheyShow) {
    startMain();
    // The lists read as their captions, their control names as descriptions.
    for (auto [list, caption] : {std::pair{"VsVarno", "קבצים הממתינים להורדה מהשרת בורנו"},
                                 std::pair{"VsIn", "קבצים שהורדו מהשרת בורנו"}, std::pair{"VsOut", "קבצים לשיגור לורנו"}}) {
        SCOPED_TRACE(list);
        QWidget* w = main->control(list);
        EXPECT_EQ(accessible(w, QAccessible::Name), QString::fromUtf8(caption));
        EXPECT_EQ(accessible(w, QAccessible::Description), QString::fromLatin1(list));
    }
    // Every heading of the lists is reported where its header draws it,
    // right to left, on each side as a person opens it.
    fillLists();
    auto expectHeadingsWhereDrawn = [&](const char* list) {
        SCOPED_TRACE(list);
        auto* v = qobject_cast<QTableView*>(main->control(list));
        ASSERT_TRUE(v && v->isVisible());
        ASSERT_EQ(v->layoutDirection(), Qt::RightToLeft);
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(v);
        ASSERT_TRUE(table && table->tableInterface());
        const QHeaderView* h = v->horizontalHeader();
        int shown = 0;
        int place = -1;  // the column among those the table reads (hidden ones are not)
        for (int c = 0; c < h->count(); ++c) {
            if (h->isSectionHidden(c))
                continue;
            ++place;
            if (h->sectionSize(c) == 0)
                continue;
            SCOPED_TRACE(c);
            const QList<QAccessibleInterface*> headings =
                table->tableInterface()->cellAt(0, place)->tableCellInterface()->columnHeaderCells();
            ASSERT_EQ(headings.size(), 1);
            EXPECT_EQ(headings[0]->text(QAccessible::Name), v->model()->headerData(c, Qt::Horizontal).toString());
            const QRect drawn(h->viewport()->mapToGlobal(QPoint(h->sectionViewportPosition(c), 0)),
                              QSize(h->sectionSize(c), h->viewport()->height()));
            EXPECT_EQ(headings[0]->rect(), drawn);
            ++shown;
        }
        EXPECT_GT(shown, 3);
    };
    expectHeadingsWhereDrawn("VsIn");
    QTest::mouseClick(main->button("cmdMainTab(1)"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->control("VsOut")->isVisible(); }, varno::fixtures::scaledMs(10000)));
    expectHeadingsWhereDrawn("VsOut");

    // The menu bar follows the window's scale as its labels do.
    const double labelSize = main->control("LBL_IN_T")->font().pointSizeF();
    EXPECT_NEAR(main->menuBar()->font().pointSizeF(), labelSize, 0.01);
    EXPECT_TRUE(main->grab().save(shot("main-menus"), "PNG"));

    // The Confirm window's boxes carry their control names.
    ConfirmWindow confirm(ChoiceKind::GetUser, QStringLiteral("ABC0001"), QStringLiteral("1234"));
    confirm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&confirm));
    for (const char* name : {"TXT_USER", "TXT_MIFAL"}) {
        auto* box = confirm.findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(accessible(box, QAccessible::Description), QString::fromLatin1(name));
    }
    EXPECT_TRUE(confirm.grab().save(shot("operator-confirm"), "PNG"));
    confirm.reject();

    // The about box: "FTP" stands on its own line.
    AboutBox about(*desktop, main.get());
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    auto* picture = about.findChild<QLabel*>(QStringLiteral("Picture1"));
    auto* name = about.findChild<QLabel*>(QStringLiteral("lblName"));
    ASSERT_TRUE(picture && name);
    EXPECT_LE(picture->geometry().bottom(), name->geometry().top());
    EXPECT_TRUE(about.grab().save(shot("about-box"), "PNG"));
    about.reject();

    // The arrival notice: centred on the main window, as high as its controls need.
    MsgFrm notice;
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    EXPECT_LE((notice.frameGeometry().center() - main->frameGeometry().center()).manhattanLength(), 4);
    int bottom = 0, top = notice.height();
    for (auto* b : notice.findChildren<QPushButton*>())
        if (b->isVisible())
            bottom = std::max(bottom, b->mapTo(&notice, QPoint(0, b->height())).y());
    auto* heading = notice.findChild<QLabel*>(QStringLiteral("Label2"));
    ASSERT_NE(heading, nullptr);
    top = heading->mapTo(&notice, QPoint(0, 0)).y();
    EXPECT_LE(notice.height() - bottom, top + 2) << "below the buttons " << notice.height() - bottom << ", above "
                                                  << top;
    EXPECT_TRUE(notice.grab().save(shot("arrival-notice-centred"), "PNG"));
    notice.reject();
}

} // namespace
} // namespace varno::desktop::testing
