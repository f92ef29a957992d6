#pragma once
// The lists the operator's choice windows and the server choice read: the
// users file FTPUSERS.DAT (or FTPUSERS.QZT), the users workbook ZANDFTLP.XLS
// and the vault list MELOVIN.DAT. Bytes in, rows out; texts stay CP1255.
//
// Every id read here names a file, an engine word or a destination later,
// so an id that could leave a folder or split a word is not listed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

class Grid;

// One row of a user list window: plant as shown, user id, user name.
struct ListedUser {
    std::string plant;
    std::string id;
    std::string name;
};

// The user ids the windows may list and the runs may act as.
bool isUsableId(std::string_view id);

// A plant field as the lists show it: trimmed, one leading "0" taken off.
std::string plantWithoutOneZero(std::string_view field);

// The chosen id as OK in GetUser or GetUserI keeps it: trimmed, cut to eight
// characters, upper case.
std::string normaliseUserId(std::string_view text);

// The users of a plant in FTPUSERS.DAT (or FTPUSERS.QZT), sorted by id in
// character-code order. Lines under 14 characters are skipped.
std::vector<ListedUser> usersFileRows(std::string_view bytes, std::string_view currentMifal);

// The users workbook: its rows as fields. A text file is read as it stands
// (each line trimmed of blanks and split at TAB); a real .xls (first bytes
// D0 CF 11 E0) is read from its first sheet, every cell as text.
struct Workbook {
    bool found = false;     // the file was there and could be read
    std::string error;      // why a workbook that is there could not be read
    std::vector<std::vector<std::string>> rows;
};
Workbook readUsersWorkbook(const std::string& diskPath);
// The rows of a text workbook's bytes.
std::vector<std::vector<std::string>> workbookTextRows(std::string_view bytes);

// ShowUsr's rows: the plant's rows (in Zandlor mode only active rows with at
// least 5 fields), sorted by id in character-code order.
std::vector<ListedUser> workbookUsers(const Workbook& workbook, std::string_view currentMifal, bool zandlorMode);

// The letter of the server that serves the plant ("A" to "D"), or empty when
// no row decides. byUser: the row's user id must be `user` as well.
std::string workbookServerLetter(const Workbook& workbook, std::string_view currentMifal, bool byUser,
                                 std::string_view user);

// MELOVIN.DAT into the vault-list grid: one row per line from row 1, two
// columns (the line's first two TAB fields). A missing file leaves it empty.
void loadVaultListGrid(Grid& grid, const std::string& diskPath);
// The plant a vault id serves ("1234-A" 1234, "12345X" 12345).
long vaultIdPlant(std::string_view id);
// ShowSafe's rows: the plant's vault ids, sorted in character-code order.
std::vector<ListedUser> vaultIdsOfPlant(const Grid& vaultList, std::string_view currentMifal);

}  // namespace varno::desktop
