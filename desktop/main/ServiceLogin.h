#pragma once
// The log-in of the service mode (the window Form1 of the system): takes the
// data folder from the service line, reads the stored plant, user and
// password from VARNOFTS.INI there, confirms (by itself for every user but
// one operator, who types the password) and hands start-up the key string
//
//   VARNODIR=<folder>,DISTRIB=<folder>,MIFAL=<plant>,HDR=<3>,USER=<id>,
//   HOST=*,HOST2=*,HAFAZA=5,TDIRUT=5,SISMA=<launch code>
//
// VARNOFTS.INI holds one line "OTHER=" and a store of at least 250 digits in
// which each character of the stored password (5), plant (5 digits) and user
// id (8) stands at a fixed position of its own (kPasswordPositions, ...).
// The file is written readable by its owner only. A service run has nobody
// at its screen, so no window asks for the password: the log-in confirms by
// itself or fails with its message.

#include <array>
#include <functional>
#include <string>

namespace varno::desktop {

inline constexpr std::array<int, 5> kPasswordPositions{17, 63, 5, 48, 29};
inline constexpr std::array<int, 5> kPlantPositions{131, 97, 188, 152, 110};
inline constexpr std::array<int, 8> kUserPositions{201, 86, 144, 173, 119, 93, 160, 207};
inline constexpr size_t kStoreMinimum = 250;
// The operator id that must type the password.
inline constexpr const char* kPasswordOperator = "OZM7052";

// The built-in default store (209 characters): filler digits, with the plant
// and user positions blank, so that a missing VARNOFTS.INI asks for them.
std::string defaultLoginStore();

class ServiceLogin {
public:
    // `serviceLine`: the command line as received. `launchCode` and
    // `masterPassword`: the settings of the bureau's secrets file.
    ServiceLogin(std::string serviceLine, std::string launchCode, std::string masterPassword);

    // Form_Load of the window. False when the service line names no usable
    // folder ("Error in command line" has been shown).
    bool load();

    // CMD_ISHUR_Click: true when the log-in is confirmed; VARNOFTS.INI is
    // then rewritten and keyString() holds the key string. False: a message
    // was shown and the window stays.
    bool confirm();
    void showNewPasswordBox() { newPasswordVisible = true; }

    // Shows one message of the window (its title is "העברת קבצים אל ומורנו").
    std::function<void(const std::string& text)> showMessage;
    // Shows the new-password message (title "שינוי סיסמה").
    std::function<void(const std::string& title, const std::string& text)> showInformation;

    // The window's fields (CP1255).
    std::string dataFolder;
    std::string distribFolder;
    std::string store;
    std::string plantBox;
    std::string userBox;
    std::string passwordBox;
    std::string newPasswordBox;
    bool plantLocked = false;
    bool userLocked = false;
    bool autoConfirm = false;
    bool newPasswordVisible = false;

    const std::string& keyString() const { return m_keyString; }
    // The disk path of VARNOFTS.INI.
    std::string iniPath() const;

    // The characters of the store at the positions, as one text.
    static std::string readPositions(const std::string& store, const int* positions, size_t count);
    static void writePositions(std::string& store, const int* positions, size_t count, const std::string& value);

private:
    bool checkPassword() const;

    std::string m_serviceLine;
    std::string m_launchCode;
    std::string m_masterPassword;
    std::string m_keyString;
};

} // namespace varno::desktop
