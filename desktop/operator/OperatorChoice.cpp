/*
 * Fills the operator's lists of vaults and users for the current plant, and turns the confirmed
 * choice into state. choiceList picks the source and the texts by kind, choicePlantBox gives the
 * plant as displayed, and choiceOk checks the boxes before it writes the chosen id.
 */
#include "desktop/operator/OperatorChoice.h"

#include "desktop/main/DesktopState.h"
#include "desktop/operator/OperatorTexts.h"
#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {
std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }
}  // namespace

ChoiceList choiceList(const DesktopState& s, ChoiceKind kind) {
    ChoiceList list;
    if (kind == ChoiceKind::GetSafe) {
        list.name = "ShowSafe";
        list.title = cp(text::kShowSafeTitle);
        list.headings = {cp(text::kPlantHeading), cp(text::kVaultHeading)};
        list.rows = vaultIdsOfPlant(s.Vs_Melovot, s.Current_Mifal);
        list.emptyTitle = cp(text::kNoVaultTitle);
        list.emptyText = cp(text::kNoVault);
        return list;
    }
    list.title = cp(text::kShowUserTitle);
    list.emptyTitle = cp(text::kNoUsersTitle);
    list.emptyText = cp(text::kNoUsers);
    // GetUserI reads the users file in every case. Another user kind does so only with User_QZT at
    // -1 and Zandlor_Mode not -1; with User_QZT 0 it takes the workbook.
    const bool usersFile = kind == ChoiceKind::GetUserI || (s.Zandlor_Mode != -1 && s.User_QZT == -1);
    if (usersFile) {
        list.name = "ShowUser";
        list.headings = {cp(text::kPlantHeading), cp(text::kUserHeading)};
        const std::string folder = platform::mapWindowsPath(s.Varnodir);
        // The .DAT name is reached only by GetUserI, as the other way into this branch requires
        // User_QZT to be -1.
        const auto path = platform::findNoCase(folder, s.User_QZT == -1 ? "FTPUSERS.QZT" : "FTPUSERS.DAT");
        const auto bytes = path ? platform::readFile(*path) : std::nullopt;
        // With no file or no bytes the rows stay empty, and the list still carries its empty title
        // and text.
        if (bytes) list.rows = usersFileRows(*bytes, s.Current_Mifal);
    } else {
        list.name = "ShowUsr";
        list.headings = {cp(text::kPlantHeading), cp(text::kUserHeading), cp(text::kUserNameHeading)};
        if (!s.Users_Workbook_Path.empty())
            list.rows = workbookUsers(readUsersWorkbook(platform::mapWindowsPath(s.Users_Workbook_Path)),
                                      s.Current_Mifal, s.Zandlor_Mode == -1);
    }
    return list;
}

std::string choicePlantBox(const DesktopState& s, ChoiceKind kind) {
    // Drops one leading zero of a five-character plant: "01234" shows as "1234", while "12345" and
    // "0123" stay whole.
    if (kind == ChoiceKind::GetSafe && s.Current_Mifal.size() == 5 && s.Current_Mifal[0] == '0')
        return s.Current_Mifal.substr(1);
    return s.Current_Mifal;
}

ChoiceOk choiceOk(DesktopState& s, ChoiceKind kind, const std::string& choiceBox, const std::string& plantBox) {
    if (kind == ChoiceKind::GetSafe) {
        if (trimBlanksTabs(choiceBox).empty()) return ChoiceOk::NeedChoice;
        // Eight blanks follow the trimmed id, so "77" is stored with ten characters.
        s.Chosen_Vault_Id = trimBlanksTabs(choiceBox) + std::string(8, ' ');
        return ChoiceOk::Confirm;
    }
    // The plant is checked first, so two blank boxes give NeedPlant. Its text is only tested here,
    // not stored.
    if (trimBlanksTabs(plantBox).empty()) return ChoiceOk::NeedPlant;
    if (trimBlanksTabs(choiceBox).empty()) return ChoiceOk::NeedChoice;
    s.Chosen_User_Id = normaliseUserId(choiceBox);
    return kind == ChoiceKind::GetUser ? ChoiceOk::Confirm : ChoiceOk::Done;
}

}  // namespace varno::desktop
