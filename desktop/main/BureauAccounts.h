#pragma once
// The bureau's fixed accounts and servers that start-up and the end of
// start-up test user ids against (installation data of the bureau; user ids
// in upper case).

#include <array>
#include <string_view>

namespace varno::desktop {

// Staff accounts that keep the client's role.
inline constexpr std::array<std::string_view, 2> kExcludedStaffAccounts{"OZM9998", "OZM9999"};
// The staff account of the bureau's test plant (no operator role with plant 8888).
inline constexpr std::string_view kTestPlantStaffAccount = "TST0020";
// The test account that keeps the customer's behaviour (no operator role,
// no users-list run at start).
inline constexpr std::string_view kExcludedTestAccount = "TST0099";
// The two operators of the Zandlor firm route.
inline constexpr std::array<std::string_view, 2> kZandlorOperators{"OZMZND1", "OZMZND2"};
// Staff accounts that keep their own identity.
inline constexpr std::array<std::string_view, 2> kOwnIdentityAccounts{"TST0020", "OZM0100"};
// Staff accounts that keep the client plant of the command line.
inline constexpr std::array<std::string_view, 10> kOwnPlantAccounts{
    "OZM0201", "OZM0202", "OZM0203", "OZM0204", "OZM0205", "OZM0206", "OZM0207", "OZM0208", "OZM0209", "OZM0210"};
// Accounts that may not add files to the outgoing list.
inline constexpr std::array<std::string_view, 3> kNoSendAccounts{"QXB0001", "QXB0024", "YVQ0001"};
// The three client accounts that act as operators and read FTPUSERS.QZT.
inline constexpr std::array<std::string_view, 3> kQztAccounts{"QZT00002", "QZT00053", "QZT00057"};

// The defaults of an empty HOST= and HOST2= for staff are the bureau's own
// servers, named in the bureau's secrets file (BUREAU.INI, [Bureau]
// StaffHost= and StaffHost2=); without them the keys stay empty.
inline constexpr const char* kStaffHostKey = "StaffHost";
inline constexpr const char* kStaffHost2Key = "StaffHost2";

// The bureau's file share (drive U:): the vault list, the vault folder and
// the users workbook.
inline constexpr std::string_view kVaultListPath = "U:\\VARNOSHR\\FTPUSERS\\MELOVIN.DAT";
inline constexpr std::string_view kVaultShareDir = "U:\\VARNOSHR\\MVNT\\";
inline constexpr std::string_view kUsersWorkbookPath = "U:\\VARNOSHR\\FTPUSERS\\ZANDFTLP.XLS";
// The share folder that takes whole sends for the clients of server D.
inline constexpr std::string_view kVaultSendDir = "U:\\VARNOSHR\\FORFTP\\";
// The two operators whose server is chosen by their own user id as well as
// the plant.
inline constexpr std::array<std::string_view, 2> kServerByUserOperators{"OZM0301", "OZM0302"};

template <size_t N>
bool isOneOf(std::string_view user, const std::array<std::string_view, N>& list) {
    for (std::string_view id : list)
        if (user == id)
            return true;
    return false;
}

// "OZM", "OWM", "OZR" or "TST" at the start of the upper-cased user id.
inline bool isStaffUser(std::string_view upperUser) {
    const std::string_view p = upperUser.substr(0, 3);
    return p == "OZM" || p == "OWM" || p == "OZR" || p == "TST";
}

} // namespace varno::desktop
