/*
 * Works out the service log-in from the command line and VARNOFTS.INI and builds the key string.
 * load() has to run first: it sets the folders, fills the boxes and the store, and decides whether
 * confirm() may go on without a password. confirm() writes the boxes back into the store, saves it
 * and only then sets the key string. Plant, user and password are scattered over the store at
 * fixed positions, which readPositions and writePositions gather and spread.
 */
#include "desktop/main/ServiceLogin.h"

#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <filesystem>
#include <random>

namespace varno::desktop {
namespace {

using platform::utf8ToCp1255;

// The error code keeps a failure from throwing; the result is not looked at, and a folder that
// already exists is no error.
void makeFolder(const std::string& windowsPath) {
    std::error_code ec;
    std::filesystem::create_directories(platform::diskPath(platform::Cp1255Path::fromText(platform::mapWindowsPath(windowsPath))).fs(), ec);
}

} // namespace

std::string defaultLoginStore() {
    // Positions count from 1, hence the i - 1. The digit follows from the position alone: position
    // 1 gives (37 + 11) % 10 = 8.
    std::string store(209, '0');
    for (int i = 1; i <= 209; ++i)
        store[i - 1] = static_cast<char>('0' + (i * 37 + 11) % 10);
    for (int p : kPlantPositions)
        store[p - 1] = ' ';
    for (int p : kUserPositions)
        store[p - 1] = ' ';
    return store;
}

ServiceLogin::ServiceLogin(std::string serviceLine, std::string launchCode, std::string masterPassword)
    : m_serviceLine(std::move(serviceLine)), m_launchCode(std::move(launchCode)),
      m_masterPassword(std::move(masterPassword)) {}

std::string ServiceLogin::iniPath() const {
    const std::string folder = platform::mapWindowsPath(dataFolder);
    // An existing file is taken in whatever case its name has; otherwise the upper-case name is
    // where confirm() will create it.
    return platform::findNoCase(folder, "VARNOFTS.INI").value_or(platform::joinPath(folder, "VARNOFTS.INI"));
}

std::string ServiceLogin::readPositions(const std::string& store, const int* positions, size_t count) {
    std::string value;
    // A position past the end reads as a blank, so a short store gives a value of full length.
    for (size_t i = 0; i < count; ++i) {
        const size_t p = static_cast<size_t>(positions[i]);
        value += p <= store.size() ? store[p - 1] : ' ';
    }
    return value;
}

void ServiceLogin::writePositions(std::string& store, const int* positions, size_t count, const std::string& value) {
    for (size_t i = 0; i < count; ++i) {
        const size_t p = static_cast<size_t>(positions[i]);
        // Grows the store with zeros up to the position. A value shorter than the list is filled
        // up with blanks, which wipes what a longer earlier value left there.
        if (store.size() < p)
            store.resize(p, '0');
        store[p - 1] = i < value.size() ? value[i] : ' ';
    }
}

bool ServiceLogin::load() {
    // "D:\VARNO\,SERVICE" gives the data folder "D:\VARNO\"; whatever follows a comma is dropped.
    std::string line = replaceAll(m_serviceLine, ",SERVICE", "");
    const size_t comma = line.find(',');
    dataFolder = trimBlanksTabs(comma == std::string::npos ? line : line.substr(0, comma));
    if (dataFolder.empty())
        dataFolder = "C:\\VRNGROUP\\GUIVARNO\\";
    // The tests below look at the second character and cut off the first two, so one character is
    // not enough.
    if (dataFolder.size() < 2) {
        if (showMessage)
            showMessage("Error in command line");
        return false;
    }
    // With a drive letter the distribution folder is on the same drive: "D:\VARNO\" gives
    // "D:\GUI\". A path without one serves as both folders.
    if (dataFolder[1] == ':') {
        distribFolder = dataFolder.substr(0, 2) + "\\GUI\\";
        makeFolder(distribFolder);
        makeFolder(dataFolder.substr(0, 2) + "\\FROMVARNO");
    } else {
        distribFolder = dataFolder;
    }
    autoConfirm = false;
    plantBox.clear();
    userBox.clear();
    store.clear();

    if (const auto text = platform::readFile(iniPath())) {
        for (const std::string& l : platform::splitLines(*text)) {
            if (startsWith(l, "MIFAL="))
                plantBox = l.substr(6);
            else if (startsWith(l, "USER="))
                userBox = l.substr(5);
            else if (startsWith(l, "OTHER="))
                store = l.substr(6);
        }
    }
    // A store that is too short goes behind the default one. No position is beyond 207, so all
    // values are then read from the 209 default characters, where plant and user are blank.
    if (store.size() < kStoreMinimum)
        store = defaultLoginStore() + store;
    // Filler digits up to the minimum, so that the store written back is read
    // as it stands next time.
    for (size_t i = store.size(); i < kStoreMinimum; ++i)
        store += static_cast<char>('0' + (i * 53 + 7) % 10);
    // A MIFAL= or USER= line wins over the store. confirm() writes only the OTHER= line, so after
    // it the store alone supplies both.
    if (trimBlanksTabs(plantBox).empty())
        plantBox = trimBlanksTabs(readPositions(store, kPlantPositions.data(), kPlantPositions.size()));
    if (trimBlanksTabs(userBox).empty())
        userBox = trimBlanksTabs(readPositions(store, kUserPositions.data(), kUserPositions.size()));

    plantLocked = !trimBlanksTabs(plantBox).ends_with("8888");
    if (upperAscii(trimBlanksTabs(userBox)) == kPasswordOperator)
        return true; // the operator types the password and confirms
    userLocked = true;
    autoConfirm = true;
    return true;
}

// confirm() calls this only when the password box is not blank. Both sides are trimmed, so the
// blanks that pad a short stored password do not count.
bool ServiceLogin::checkPassword() const {
    const std::string typed = trimBlanksTabs(passwordBox);
    const std::string stored = trimBlanksTabs(readPositions(store, kPasswordPositions.data(), kPasswordPositions.size()));
    return typed == stored || typed == m_masterPassword;
}

bool ServiceLogin::confirm() {
    // Returns false in every case, so that a refusal is one return statement, with or without a
    // message hook.
    auto say = [this](const char* utf8) {
        if (showMessage)
            showMessage(utf8ToCp1255(utf8));
        return false;
    };
    const std::string plant = trimBlanksTabs(plantBox);
    if (plant.empty())
        return say("יש למלא מספר מפעל");
    // The store changes in memory even if a later step refuses; the file is untouched until the
    // write below. Plant "123" is stored as "00123".
    writePositions(store, kPlantPositions.data(), kPlantPositions.size(), right("00000" + plant, 5));
    if (trimBlanksTabs(userBox).empty())
        return say("יש למלא מספר משתמש");
    userBox = upperAscii(userBox);
    std::string user = trimBlanksTabs(userBox);
    user.resize(8, ' ');
    writePositions(store, kUserPositions.data(), kUserPositions.size(), user);

    bool accepted = autoConfirm;
    if (!accepted) {
        if (trimBlanksTabs(passwordBox).empty())
            return say("יש למלא סיסמה");
        accepted = checkPassword();
    }
    if (newPasswordVisible && trimBlanksTabs(newPasswordBox).empty())
        return say("יש למלא סיסמה חדשה");
    if (!accepted)
        return say("סיסמה לא נכונה");

    const std::string newPassword = trimBlanksTabs(newPasswordBox);
    if (!newPassword.empty()) {
        std::random_device rd;
        std::uniform_int_distribution<int> digit(0, 9);
        // The password positions (5 to 63) lie within these 80 characters and the plant and user
        // positions start at 86, so the filler is redrawn without touching those two. The password
        // must be written after this loop, or the digits would overwrite it.
        for (size_t i = 0; i < 80 && i < store.size(); ++i)
            store[i] = static_cast<char>('0' + digit(rd));
        std::string stored = newPassword;
        stored.resize(5, ' ');
        writePositions(store, kPasswordPositions.data(), kPasswordPositions.size(), stored);
        // The new password is never shown in the clear.
        if (showInformation)
            showInformation(utf8ToCp1255("שינוי סיסמה"),
                            utf8ToCp1255("הסיסמה שונתה ל-:") + "\n\n<hidden>\n\n" + utf8ToCp1255("אנא זכור אותה"));
    }

    if (!platform::writeFileAtomic(iniPath(), "OTHER=" + store + "\r\n", /*ownerOnly=*/true))
        return say("Cannot write VARNOFTS.INI");

    std::string plantKey = "00000" + plant;
    // A plant typed with a leading zero gets four digits in the key string, any other five:
    // "00123" gives "0123", "123" gives "00123".
    plantKey = (!plantBox.empty() && plantBox[0] == '0') ? right(plantKey, 4) : right(plantKey, 5);
    if (leadingNumber(plantKey) == 5836)
        distribFolder = "J:\\GUI\\";

    // Set only once the file is written, so a failed confirm() leaves the key string as it was.
    m_keyString = "VARNODIR=" + dataFolder + ",DISTRIB=" + distribFolder + ",MIFAL=" + plantKey +
                  ",HDR=" + userBox.substr(0, std::min<size_t>(3, userBox.size())) + ",USER=" + trimBlanksTabs(userBox) +
                  ",HOST=*,HOST2=*,HAFAZA=5,TDIRUT=5,SISMA=" + m_launchCode;
    return true;
}

} // namespace varno::desktop
