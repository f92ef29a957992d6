/*
 * Builds the names and box texts of the operators' send routes and looks up two things on disk:
 * the firm folder's files and a server's address. The names are also a protocol: the serial and
 * operator that vaultFileName writes into a name are what the reading of vault answers later looks
 * for, with answerSerial taking the serial out again. Nothing is kept between calls.
 */
#include "desktop/operator/OperatorRules.h"

#include "common/BureauFile.h"
#include "desktop/operator/OperatorTexts.h"
#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/IniFile.h"

namespace varno::desktop {

std::string archiveFileName(std::string_view currentMifal) { return "7XX0" + right(currentMifal, 4) + ".ZIP"; }

std::string archiveNameAtBureau(std::string_view mifal, std::string_view hdr) {
    std::string name = "USR7" + right(mifal, 4);
    const std::string h = upperAscii(hdr);
    // A short code replaces only as many characters as it has: for plant "01234", "abc" gives
    // "ABC71234" and "ab" gives "ABR71234".
    for (size_t i = 0; i < 3 && i < h.size(); ++i) name[i] = h[i];
    return name;
}

// Id "1234-A", serial "17", name "PAY.ARJ" and operator "ozm1" give
// "1234-A_SIDURI17_PAY.ARJ.FROM-OZM1.ARJ".
std::string vaultFileName(std::string_view id, std::string_view serial, std::string_view name,
                          std::string_view operatorId) {
    const std::string ext = name.find('.') == std::string_view::npos ? "TXT" : right(name, 3);
    return std::string(id) + "_SIDURI" + std::string(serial) + "_" + std::string(name) + ".FROM-" +
           upperAscii(operatorId) + "." + ext;
}

long answerSerial(std::string_view name) {
    const size_t at = name.find("_SIDURI");
    if (at == std::string_view::npos) return 0;
    // "_SIDURI" is seven characters long. The search is case-sensitive, so the caller passes the
    // name in upper case.
    const size_t from = at + 7;
    const size_t end = name.find('_', from);
    if (end == std::string_view::npos || end == from) return 0;
    const std::string_view serial = name.substr(from, end - from);
    // Nine digits at most keep std::stol within range even where long has 32 bits.
    if (serial.find_first_not_of("0123456789") != std::string_view::npos || serial.size() > 9) return 0;
    return std::stol(std::string(serial));
}

std::string vaultSummaryText(int copied, int failed) {
    auto cp = [](const char* t) { return platform::utf8ToCp1255(t); };
    const std::string c = std::to_string(copied), f = std::to_string(failed);
    // Nothing copied and nothing failed means that no row was taken, so the text asks the operator
    // to mark one.
    if (copied == 0 && failed == 0) return cp("עליך לסמן שורה");
    if (failed == 0) return copied == 1 ? cp("הקובץ הועתק אל תיקיית המלובין") : c + "\n" + cp("קבצים הועתקו אל תיקיית המלובין");
    if (copied == 0)
        return failed == 1 ? cp("הקובץ לא הועתק אל תיקיית המלובין") : cp("לא הועתקו קבצים אל תיקיית המלובין");
    return c + "\n" + cp(" קבצים הועתקו אל תיקיית המלובין") + "\n\n" + f + "\n" + cp(" קבצים לא הועתקו עקב תקלה");
}

std::string shareCopyName(std::string_view name, long long size, std::string_view date, std::string_view time,
                          std::string_view plant, std::string_view user) {
    return std::string(name) + ".PCK__S-" + std::to_string(size) + "__D-" + std::string(date) + "__T-" +
           std::string(time) + "__M-" + std::string(plant) + "__U-" + std::string(user) + ".MVN";
}

std::string shareCopyFailedText(std::string_view source, std::string_view target) {
    auto cp = [](const char* t) { return platform::utf8ToCp1255(t); };
    return cp("העברת הקובץ לתיקיית ביניים נכשלה") + "\n" + cp("הקובץ לא שוגר") + "\n\n" + cp("ארעה תקלה בהעתקת") +
           "\n" + std::string(source) + "\n" + cp("אל") + "\n" + std::string(target);
}

std::vector<std::string> firmFolderFiles(const std::string& diskFolder) {
    const auto entries = platform::listFolder(platform::Cp1255Path::fromText(diskFolder));
    std::vector<std::string> files;
    // The extension loop is the outer one, which groups the files by kind. Within a kind they keep
    // the order listFolder gave.
    for (const char* ext : {".ARJ", ".MDB", ".ZIP"})
        for (const platform::FolderEntry& e : entries)
            if (!e.isDir && e.name.size() > 4 && upperAscii(right(e.name, 4)) == ext) files.push_back(e.name);
    return files;
}

std::string bureauServerAddress(const std::string& dataFolder, std::string_view letter) {
    // Server D has no key of its own and shares the address of C.
    const std::string key = letter == "D" ? "ServerC" : "Server" + std::string(letter);
    const common::BureauFile file = common::readBureauFile(dataFolder);
    if (!file.found) return {};
    return trimBlanksTabs(platform::IniFile(file.path).readString(common::kBureauSection, key.c_str(), ""));
}

}  // namespace varno::desktop
