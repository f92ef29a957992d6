#pragma once
// What the choice windows decide, without widgets: which list a choice
// opens (ShowUser from the users file, ShowUsr from the workbook, ShowSafe
// from the vault list) with its rows, and what OK does with the boxes.

#include <string>
#include <vector>

#include "desktop/operator/OperatorReaders.h"

namespace varno::desktop {

struct DesktopState;

// GetUser (ends with Confirm), GetUserI, GetSafe (ends with Confirms).
enum class ChoiceKind { GetUser, GetUserI, GetSafe };

// A list window: its control name, title, headings and rows, and the box
// shown when it has none. Texts CP1255.
struct ChoiceList {
    std::string name;  // "ShowUser", "ShowUsr", "ShowSafe"
    std::string title;
    std::vector<std::string> headings;
    std::vector<ListedUser> rows;
    std::string emptyTitle;
    std::string emptyText;
};
ChoiceList choiceList(const DesktopState& state, ChoiceKind kind);

// The plant box when the choice window opens.
std::string choicePlantBox(const DesktopState& state, ChoiceKind kind);

enum class ChoiceOk { NeedPlant, NeedChoice, Confirm, Done };
// OK with the two boxes: the message to show, or the choice made (written
// to the state: Chosen_User_Id normalised, Chosen_Vault_Id + eight blanks).
ChoiceOk choiceOk(DesktopState& state, ChoiceKind kind, const std::string& choiceBox, const std::string& plantBox);

}  // namespace varno::desktop
