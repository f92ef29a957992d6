// The service log-in: its folder, its store in VARNOFTS.INI, the automatic
// confirmation, the operator's password and the key string it hands over.

#include "desktop/main/ServiceLogin.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace varno::desktop {
namespace {

namespace fs = std::filesystem;

class ServiceLoginTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VARNO_DRIVE_ROOT", dir.path().c_str(), 1); }
    // The variable belongs to the whole process and would otherwise reach later tests.
    void TearDown() override { unsetenv("VARNO_DRIVE_ROOT"); }

    // Builds a log-in whose two kinds of message end in one list, in order and as UTF-8, so they
    // compare with the literals here. The callbacks hold the fixture's pointer, so a log-in must
    // not outlive its test.
    ServiceLogin make(const std::string& line) {
        ServiceLogin login(line, "415096", "61839");
        login.showMessage = [this](const std::string& text) { messages.push_back(platform::cp1255ToUtf8(text)); };
        login.showInformation = [this](const std::string&, const std::string& text) {
            messages.push_back(platform::cp1255ToUtf8(text));
        };
        return login;
    }

    fixtures::TempDir dir{"desk5-login"};
    std::vector<std::string> messages;
};

TEST_F(ServiceLoginTest, FoldersOfTheServiceLine) {
    fs::create_directories(dir.file("DATA"));
    ServiceLogin login = make("D:\\DATA\\,any text,SERVICE");
    ASSERT_TRUE(login.load());
    EXPECT_EQ(login.dataFolder, "D:\\DATA\\");
    EXPECT_EQ(login.distribFolder, "D:\\GUI\\");
    // The test made only DATA, so the load itself creates GUI and FROMVARNO beside it.
    EXPECT_TRUE(fs::is_directory(dir.file("GUI")));
    EXPECT_TRUE(fs::is_directory(dir.file("FROMVARNO")));

    // With nothing before the comma the default folder is used; a lone X, below, is refused with a
    // message.
    ServiceLogin alone = make(",SERVICE");
    ASSERT_TRUE(alone.load());
    EXPECT_EQ(alone.dataFolder, "C:\\VRNGROUP\\GUIVARNO\\");

    ServiceLogin tooShort = make("X,SERVICE");
    EXPECT_FALSE(tooShort.load());
    EXPECT_EQ(messages, std::vector<std::string>{"Error in command line"});
}

// Follows the plant number into the key string and the store. 01234 goes out as 1234 and 1234 as
// 01234, while a blank and 77 become 00077; the store holds five digits in each case.
TEST_F(ServiceLoginTest, ThePlantOfTheKeyString) {
    struct Case {
        const char* plantBox;
        const char* keyPlant;
        const char* stored;
    };
    for (const Case c : {Case{"01234", "1234", "01234"}, Case{"1234", "01234", "01234"}, Case{" 77", "00077", "00077"}}) {
        SCOPED_TRACE(c.plantBox);
        fs::create_directories(dir.file("D"));
        dir.write("D/VARNOFTS.INI", std::string("MIFAL=") + c.plantBox + "\r\nUSER=xyz0001\r\n");
        ServiceLogin login = make(dir.file("D").string() + ",SERVICE");
        ASSERT_TRUE(login.load());
        EXPECT_TRUE(login.autoConfirm);
        EXPECT_TRUE(login.plantLocked);
        // No password is filled in: this user is confirmed automatically.
        ASSERT_TRUE(login.confirm());
        const std::string folder = dir.file("D").string();
        EXPECT_EQ(login.keyString(), "VARNODIR=" + folder + ",DISTRIB=" + folder + ",MIFAL=" + c.keyPlant +
                                         ",HDR=XYZ,USER=XYZ0001,HOST=*,HOST2=*,HAFAZA=5,TDIRUT=5,SISMA=415096");
        EXPECT_EQ(ServiceLogin::readPositions(login.store, kPlantPositions.data(), 5), c.stored);
    }
}

TEST_F(ServiceLoginTest, PlantOf5836TakesItsDistributionFromJ) {
    fs::create_directories(dir.file("D"));
    dir.write("D/VARNOFTS.INI", "MIFAL=5836\r\nUSER=abc0001\r\n");
    ServiceLogin login = make(dir.file("D").string() + ",SERVICE");
    ASSERT_TRUE(login.load());
    ASSERT_TRUE(login.confirm());
    // The commas on both sides make this a match of the whole field.
    EXPECT_NE(login.keyString().find(",DISTRIB=J:\\GUI\\,"), std::string::npos);
}

// Goes through the refusals in order: no password, a wrong one, then the right one with the new
// password still empty. Each adds one message and the success adds the fourth.
TEST_F(ServiceLoginTest, TheOperatorsPasswordAndANewOne) {
    fs::create_directories(dir.file("D"));
    dir.write("D/VARNOFTS.INI", "MIFAL=08888\r\nUSER=ozm7052\r\n");
    ServiceLogin login = make(dir.file("D").string() + ",SERVICE");
    ASSERT_TRUE(login.load());
    EXPECT_FALSE(login.autoConfirm);
    EXPECT_FALSE(login.plantLocked);

    EXPECT_FALSE(login.confirm());
    login.passwordBox = "wrong";
    EXPECT_FALSE(login.confirm());
    login.passwordBox = "61839";
    login.showNewPasswordBox();
    EXPECT_FALSE(login.confirm());
    login.newPasswordBox = " ab ";
    ASSERT_TRUE(login.confirm());
    EXPECT_EQ(messages, (std::vector<std::string>{"יש למלא סיסמה", "סיסמה לא נכונה", "יש למלא סיסמה חדשה",
                                                   "הסיסמה שונתה ל-:\n\n<hidden>\n\nאנא זכור אותה"}));
    // The blanks around the new password are cut and the rest is filled up to five places, yet
    // typing just ab opens the next log-in.
    EXPECT_EQ(ServiceLogin::readPositions(login.store, kPasswordPositions.data(), 5), "ab   ");

    // The new password opens the next log-in; the file holds the store only.
    const std::string ini = dir.read("D/VARNOFTS.INI");
    // The old text lines are gone after the confirmation, so the plant and user of the next log-in
    // come from the store.
    EXPECT_EQ(ini.find("MIFAL="), std::string::npos);
    ServiceLogin next = make(dir.file("D").string() + ",SERVICE");
    ASSERT_TRUE(next.load());
    EXPECT_EQ(next.plantBox, "08888");
    EXPECT_EQ(next.userBox, "OZM7052");
    next.passwordBox = "ab";
    EXPECT_TRUE(next.confirm());
}

TEST_F(ServiceLoginTest, MissingPlantOrUser) {
    fs::create_directories(dir.file("D"));
    ServiceLogin login = make(dir.file("D").string() + ",SERVICE");
    ASSERT_TRUE(login.load());
    // The plant is asked for before the user, one message at a time, and a refused confirmation
    // writes no file.
    EXPECT_FALSE(login.confirm());
    login.plantBox = "1234";
    EXPECT_FALSE(login.confirm());
    EXPECT_EQ(messages, (std::vector<std::string>{"יש למלא מספר מפעל", "יש למלא מספר משתמש"}));
    EXPECT_FALSE(fs::exists(dir.file("D/VARNOFTS.INI")));
}

} // namespace
} // namespace varno::desktop
