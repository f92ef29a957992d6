#pragma once
// What the settings windows do, without a widget: each form opens from its
// files and the desktop's state, holds the values its controls show, and on
// OK writes its files (each beside the old one and renamed over) and puts the
// values into the state. A file that cannot be written is named in a box;
// the old file and the state then stay as they were.
//
//   BasicForm     "הגדרות" (Hagdarot): VARNOFTR.INI's basic keys
//   AdvancedForm  the advanced sending settings (Mitkadem) and VARNOFTR.FIL
//   ProxyForm     FTPPROXY.DAT, readable by its owner only
//   MailForm      EMAILFTP.DAT and EMAILVRN.DAT

#include "desktop/main/SettingsFile.h"

#include <array>
#include <string>
#include <vector>

namespace varno::desktop {

class Desktop;

struct BasicForm {
    settings::BasicValues values; // key with "=" -> the control's text ("0"/"1" for check boxes)
    bool serversUnlocked = false; // CMD_ZMANI was used in this opening

    static BasicForm open(Desktop& desktop);
    // The list items of each list key (CP1255).
    static std::vector<std::string> items(const std::string& key);
    // CMD_ZMANI: the first server may be typed; the second follows it.
    void unlockServers() { serversUnlocked = true; }
    // False when VARNOFTR.INI could not be written (the box was shown).
    bool ok(Desktop& desktop);
};

struct AdvancedForm {
    static constexpr int kHourRows = 48;
    static constexpr int kPlantRows = 50;
    static constexpr int kFilterRows = 10;

    std::string method;  // CMB_SHITA's text
    std::string minutes; // TXT_TDIRUT
    std::string tovarno = "C:\\TOVARNO\\", tovarno2, tovarno3, moveFrom;
    bool extendedTables = false, checkFileLength = false;
    bool hoursShown = false;                // PNL_HOURS shown (fixed-hours mode)
    std::array<bool, kHourRows> ticked{};   // rows of Vs_Hours
    bool plantsShown = false;               // PNL_Mifalim shown
    std::vector<std::string> plants;        // rows of Vs_Mifalim (50)
    std::vector<std::string> storedPlants;  // every MIF= value of the file, as read
    std::vector<std::string> filter;        // rows of Vs_Filter (10)

    static AdvancedForm open(Desktop& desktop);
    static std::vector<std::string> methodItems();
    // The text of row i of the fixed-hours grid: 07:00, 07:30, ... 06:30.
    static std::string hourText(int row);
    void chooseHours();    // OPT_HOURS: the grid filled anew, nothing ticked
    void chooseInterval(); // OPT_INTERVAL

    enum class Result { Written, NoHourTicked, WriteFailed };
    // NoHourTicked: the box was shown and nothing written.
    Result ok(Desktop& desktop);
};

struct ProxyForm {
    static constexpr std::array<const char*, 6> kKeys{"PROXYSERVER", "PROXYPASSWORD", "PROXYPORT",
                                                      "PROXYTYPE",   "PROXYUSER",     "FTPUSER"};
    std::array<std::string, 6> values; // in the order of kKeys

    static ProxyForm open(Desktop& desktop);
    bool ok(Desktop& desktop);
};

struct MailForm {
    std::string server, recipient, recipient2, sender;
    std::string subject = "Varno Ftp File Tranfer message";
    std::string text = "You have received new mail from VARNO FTP server. Please see the attached file.";
    bool excel = false; // OPT_XLS, else OPT_DOC
    std::string helpDesk;

    // Creates the two files empty when missing, then loads them.
    static MailForm open(Desktop& desktop);
    // Loads EMAILFTP.DAT's lines into the fields.
    void Izuv(const std::string& fileBytes);
    bool ok(Desktop& desktop);
};

// Writes a settings file whole; on failure a box names it.
bool writeSettingsFile(Desktop& desktop, const std::string& path, const std::string& bytes, bool ownerOnly = false);

}  // namespace varno::desktop
