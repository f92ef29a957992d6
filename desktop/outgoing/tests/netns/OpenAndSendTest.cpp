// A clerk's outgoing road, end to end: a file chosen through CMD_OPEN and
// named in the short-name dialog (answers scripted) is listed, marked and
// sent with CMD_SEND; the real VARNOFTP in the data folder zips, enciphers
// and uploads it to an FTP server on port 21 laid out as the bureau's
// (inside a private network namespace); the desktop reads the engine's
// answer and marks the row as received.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>

#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "desktop/outgoing/tests/netns/BureauSendFixture.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;
using platform::DialogAnswer;

using OpenAndSend = BureauSendFixture;

TEST_F(OpenAndSend, AFileAddedThroughTheOpenButtonReachesTheServerAndIsMarkedReceived) {
    const std::string bytes = "payroll of December\r\n" + std::string(500, 'p');
    const std::string path = source("Pay Dec.txt", bytes);
    naming.files.push_back(path);
    naming.shortNames.push_back(std::string("dec01"));
    dialogs.pushAnswer(DialogAnswer::Ok);  // the short name confirmed
    desktop->runCommand("CMD_OPEN");
    Grid& list = desktop->state.VsOut;
    ASSERT_EQ(list.dataRows(), 1) << read("FTPSEND.LOG");
    EXPECT_EQ(list.text(1, OutCol::BureauName), "ABCDEC01");
    EXPECT_EQ(list.text(1, OutCol::Source), path);

    list.setSelected(1, true);
    dialogs.pushAnswer(DialogAnswer::Yes);  // send the marked files
    desktop->runCommand("CMD_SEND");
    EXPECT_EQ(desktop->state.Engine_Action, "PUTFILES");
    ASSERT_TRUE(awaitAnswers(120)) << read("FTPSEND.LOG") << read("VARNOFTP.History.txt");

    EXPECT_NE(read("FTP/ANSWERO.DAT").find("!DONE"), std::string::npos) << read("FTP/ANSWERO.DAT");
    EXPECT_EQ(list.text(1, OutCol::Status), cp("נקלט בשרת בורנו")) << read("FTPSEND.LOG") << read("VARNOFTP.History.txt");
    EXPECT_EQ(list.rowData(1), "51");
    EXPECT_EQ(list.foreColor(1, OutCol::Status), rowstatus::kDarkBlue);
    EXPECT_NE(read("FTPOUT.DAT").find(cp("נקלט בשרת בורנו")), std::string::npos);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "I S030"), 1) << read("FTPEVENT.LOG");

    // At the bureau: one package named for the row, which deciphers to a zip of the source.
    std::vector<fs::path> packages;
    for (const auto& e : fs::directory_iterator(home() / "From12345"))
        if (e.path().filename().string().rfind("ABCDEC01", 0) == 0) packages.push_back(e.path());
    ASSERT_EQ(packages.size(), 1u);
    const std::string entries = packageEntries(packages[0], kKey, kPlant, dir.file("check.zip"));
    EXPECT_NE(entries.find("=" + bytes + "\n"), std::string::npos) << entries;
    // A hand-added file stays where the clerk keeps it.
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace varno::desktop::testing
