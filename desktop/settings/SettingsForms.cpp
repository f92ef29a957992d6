/*
 * Carries settings between the files of the data folder, the texts a window's controls show and
 * the desktop's state. Each open starts from defaults and lays the file's values over them. Each
 * ok trims what was typed and writes the file; where the state follows the file, it is set only
 * after that write has succeeded. The basic and advanced forms share one settings file, so both
 * read it again just before writing. Text is held in CP1255 throughout.
 */
#include "desktop/settings/SettingsForms.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/SettingsText.h"
#include "mail/request/MailRequest.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <algorithm>
#include <climits>

namespace varno::desktop {

namespace {

// The literals in this source are UTF-8, while the forms and the message boxes take CP1255.
std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

// A read that gives nothing counts as empty text, so a missing file opens a form with its
// defaults.
std::string fileBytes(const std::string& path) { return platform::readFile(path).value_or(std::string()); }

// List items begin with their code: "2 - ..." gives 2. Only the first character counts, and text
// without a digit there, or empty text, gives 0.
int firstDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
}

long wholeMinutes(const std::string& text) { return roundedNumber(trimBlanksTabs(text), INT_MIN, INT_MAX); }

// A folder gets its final separator: "\" when written in Windows form, else "/".
std::string withFinalSeparator(std::string folder) {
    // Empty text stays empty, so a folder that is not set does not become the root folder.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return folder;
    // A backslash anywhere, or a colon in second place, marks the Windows form: "C:" becomes
    // "C:\", while "/srv/in" becomes "/srv/in/".
    return folder + (folder.find('\\') != std::string::npos || (folder.size() > 1 && folder[1] == ':') ? "\\" : "/");
}

// Takes off one separator at most: "C:\B\" gives "C:\B".
std::string withoutFinalSeparator(std::string folder) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

// The check boxes of the basic window and the settings they carry.
const std::pair<const char*, std::string Settings::*> kCheckBoxes[] = {
    {"OLD=", &Settings::OLD},         {"QUESTION=", &Settings::QUESTION}, {"SNDEMAIL=", &Settings::SNDEMAIL},
    {"DWNEMAIL=", &Settings::DWNEMAIL}, {"SNTEMAIL=", &Settings::SNTEMAIL}, {"SAS70=", &Settings::SAS70},
    {"TRACE=", &Settings::TRACE},     {"EVENTLOG=", &Settings::EVENTLOG}, {"COLD=", &Settings::COLD},
    {"HISTORY=", &Settings::HISTORY}, {"KLITAKLT=", &Settings::KLITAKLT}, {"KLITA2=", &Settings::KLITA2},
    {"BAKARA2=", &Settings::BAKARA2}, {"MELOVINH=", &Settings::MELOVINH}, {"CONFIRM=", &Settings::CONFIRM},
    {"RENTOOLD=", &Settings::RENTOOLD},
};

// Settings that BasicForm::ok copies into the state with no change but trimming. Keys that need a
// conversion or a condition, such as SHITA= or BANDWIDTH=, are handled one by one there.
const std::pair<const char*, std::string Settings::*> kTexts[] = {
    {"ACTIV=", &Settings::ACTIV}, {"FILES=", &Settings::FILES},   {"EMDA=", &Settings::EMDA},
    {"PATH=", &Settings::PATH},   {"PATH2=", &Settings::PATH2},   {"PRIKA=", &Settings::PRIKA},
    {"PRIKA2=", &Settings::PRIKA2}, {"FILTR=", &Settings::FILTR}, {"FILT2=", &Settings::FILT2},
};

void cannotSave(Desktop& d, const std::string& path) {
    d.ui().message(cp("הגדרות"), cp("לא ניתן לשמור את הקובץ") + "\n" + path, platform::DialogIcon::Warning,
                   platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
}

}  // namespace

// The box is shown before false is returned, so a caller only has to stop and needs no message of
// its own.
bool writeSettingsFile(Desktop& d, const std::string& path, const std::string& bytes, bool ownerOnly) {
    if (platform::writeFileAtomic(path, bytes, ownerOnly))
        return true;
    cannotSave(d, path);
    return false;
}

// ---------------------------------------------------------------- basic

std::vector<std::string> BasicForm::items(const std::string& key) {
    // The leading digits are part of the logic: ok stores those of SHITA= and DHISA= as numbers in
    // the state, and the window hides the attendance panel when the FILES= text begins with 1.
    if (key == "SHITA=")
        return {cp("1 - הורדת קבצים ביוזמת המשתמש"), cp("2 - הורדת קבצים בצורה אוטומטית"),
                cp("3 - הורדה אוטומטית עם הוספת הסיומת NEW")};
    if (key == "DHISA=")
        return {cp("1 - קבצים רגילים"), cp("2 - קבצים דחוסים")};
    if (key == "FILES=")
        return {cp("1 - קבצים רגילים בלבד"), cp("2 - קבצי נוכחות בלבד"), cp("3 - קבצי נוכחות וקבצים רגילים")};
    if (key == "ACTIV=")
        return {"ACTIVE", "PASSIVE"};
    if (key == "EMDA=") {
        std::vector<std::string> letters;
        for (char c = 'A'; c <= 'Z'; ++c)
            letters.emplace_back(1, c);
        return letters;
    }
    // A key that is not a list gives no items rather than an error.
    return {};
}

BasicForm BasicForm::open(Desktop& d) {
    const DesktopState& s = d.state;
    const auto read = settings::readSettingsForWindow(fileBytes(d.dataPathNoCase(settings::kSettingsFileName)),
                                                      s.No_Gui_Mode == 1);
    BasicForm form;
    form.values = settings::basicValuesFromFile(read, s);
    const auto defaults = settings::basicWindowDefaults(s);
    // A list takes only its own items; a stored value of no item leaves the first.
    for (const char* key : {"SHITA=", "DHISA=", "FILES=", "ACTIV=", "EMDA="}) {
        const auto list = items(key);
        // The whole item text is compared, so a bare "2" does not match "2 - ..." and is replaced
        // by the default. The at call throws on a missing key, so basicWindowDefaults must supply
        // all five.
        if (std::find(list.begin(), list.end(), form.values[key]) == list.end())
            form.values[key] = defaults.at(key);
    }
    if (const auto it = read.values.find("BANDWIDTH="); it != read.values.end())
        form.values["BANDWIDTH="] = numberText(it->second);
    return form;
}

// After a false the state is untouched, but the form's own values may already be trimmed or
// completed.
bool BasicForm::ok(Desktop& d) {
    DesktopState& s = d.state;
    const bool quiet = s.No_Gui_Mode == 1;
    // Completed before the write, so that the file, the state and the window's boxes get the same
    // text.
    for (const char* key : {"FROMVRN=", "FROMVRT="})
        values[key] = withFinalSeparator(trimBlanksTabs(values[key]));
    // The second server follows the first only when the first was typed here.
    if (serversUnlocked)
        values["HOST2="] = values["HOST="];

    const std::string path = d.dataPathNoCase(settings::kSettingsFileName);
    // The file's bytes are read afresh, not kept from open, because the advanced form writes to
    // the same file.
    const std::string bytes = settings::writeBasicSettings(values, fileBytes(path), quiet, s.UserName_Replacement);
    if (!writeSettingsFile(d, path, bytes))
        return false;

    const auto v = [this](const char* key) { return trimBlanksTabs(values[key]); };
    s.SHITAT_HORADA = firstDigit(v("SHITA="));
    s.SHITAT_DHISA = firstDigit(v("DHISA="));
    // An empty server box does not clear the address in the state; the earlier one stays. The
    // bandwidth below follows the same rule.
    if (!v("HOST=").empty())
        s.IpAddr = v("HOST=");
    if (!v("HOST2=").empty())
        s.IpAddr2 = v("HOST2=");
    s.Chk_Server_Interval = wholeMinutes(v("TDIRUT="));
    for (const auto& [key, member] : kTexts)
        s.settings.*member = v(key);
    // Anything but "1" is stored as "0", so after OK the state holds one of these two texts for
    // each check box.
    for (const auto& [key, member] : kCheckBoxes)
        s.settings.*member = v(key) == "1" ? "1" : "0";
    if (!v("BANDWIDTH=").empty())
        s.settings.BANDWIDTH = v("BANDWIDTH=");
    // Reads the MELOVINH value that the loop above has just stored, so it must come after it. True
    // is -1 in this flag, as in the two flags AdvancedForm::ok sets.
    s.Vault_Mode = s.settings.MELOVINH == "1" ? -1 : 0;
    s.FromVarno = v("FROMVRN=");
    s.FromVarnoTst = v("FROMVRT=");
    // Only without plants does the engine's incoming folder follow the one typed here.
    if (s.Plant_Count <= 0)
        s.Incoming_Dir_For_Engine = s.FromVarno;
    d.window().setControlText("LBL_FROMVARNO", s.FromVarno);
    return true;
}

// ---------------------------------------------------------------- advanced

std::vector<std::string> AdvancedForm::methodItems() {
    return {cp("1 - העברת קבצים לורנו ביוזמת המשתמש"), cp("2 - העברת קבצים לורנו בצורה אוטומטית")};
}

// Two rows make an hour, counted from 7. Row 0 gives 07:00; row 33 gives 16 + 7 = 23, so 23:30;
// row 34 gives 24, wrapped to 00:00; row 47 gives 30 - 24 = 6, so 06:30.
std::string AdvancedForm::hourText(int row) {
    int hour = row / 2 + 7;
    if (hour >= 24)
        hour -= 24;
    // Always two digits, because open finds the row of a stored hour by comparing the texts.
    const char digits[] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), '\0'};
    return std::string(digits) + (row % 2 == 0 ? ":00" : ":30");
}

void AdvancedForm::chooseHours() {
    hoursShown = true;
    ticked.fill(false);
}

// The ticks stay in the array, but ok passes over them while hoursShown is false.
void AdvancedForm::chooseInterval() { hoursShown = false; }

AdvancedForm AdvancedForm::open(Desktop& d) {
    const DesktopState& s = d.state;
    AdvancedForm f;
    f.minutes = std::to_string(s.Chk_Shigur_Interval);
    f.method = methodItems().front();
    // Decided by the state as it is at opening: automatic download (2 or 3) together with
    // automatic sending (2). Choosing another method in the window does not change it.
    f.plantsShown = (s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3) && s.SHITAT_SHIGUR == 2;
    f.plants.assign(kPlantRows, "");
    f.filter.assign(kFilterRows, "");

    const auto read = settings::readSettingsForWindow(fileBytes(d.dataPathNoCase(settings::kSettingsFileName)), false);
    // A key the file lacks leaves the member as it was, so the default first folder and the
    // interval taken from the state survive.
    const auto value = [&](const char* key, std::string& into) {
        if (const auto it = read.values.find(key); it != read.values.end())
            into = it->second;
    };
    value("SHITAS=", f.method);
    value("TDIRUTS=", f.minutes);
    value("TOVARNO=", f.tovarno);
    value("TOVARNO2=", f.tovarno2);
    value("TOVARNO3=", f.tovarno3);
    value("MOVEFROM=", f.moveFrom);
    f.extendedTables = read.extendedTables;
    f.checkFileLength = read.checkFileLength;
    for (const std::string& hour : read.hours) {
        // One stored hour is enough to open in fixed-hours mode. chooseHours clears the ticks, so
        // it must run once, before the first of them is set.
        if (!f.hoursShown)
            f.chooseHours();
        // An hour that matches no row ticks nothing, and so is not among the hours the next OK
        // writes.
        for (int r = 0; r < kHourRows; ++r)
            if (hourText(r) == hour)
                f.ticked[static_cast<size_t>(r)] = true;
    }
    // The full list is kept apart from the 50 grid rows, because ok hands it back unchanged while
    // the panel is hidden.
    f.storedPlants = read.plants;
    for (size_t i = 0; i < read.plants.size() && i < static_cast<size_t>(kPlantRows); ++i)
        f.plants[i] = read.plants[i];

    // Row 0 of the stored grid holds no mask, so rows 1 to 10 fill filter entries 0 to 9. Without
    // a file that loads, the entries stay blank.
    if (const auto fil = platform::findNoCase(Desktop::diskFolder(s.Varnodir), "VARNOFTR.FIL")) {
        Grid grid;
        if (loadGrid(*fil, grid) == ListFileStatus::Loaded)
            for (int r = 1; r < grid.rows() && r <= kFilterRows; ++r)
                f.filter[static_cast<size_t>(r - 1)] = grid.text(r, 0);
    }
    return f;
}

AdvancedForm::Result AdvancedForm::ok(Desktop& d) {
    DesktopState& s = d.state;
    // Checked before anything is changed: fixed-hours mode with no hour would leave nothing to
    // send at.
    if (hoursShown && std::none_of(ticked.begin(), ticked.end(), [](bool t) { return t; })) {
        d.ui().message(cp("הגדרת מועדי שיגור לפי שעות קבועות מראש"),
                       cp("יש לסמן את השעות בהן צריך להתבצע שיגור הקבצים"), platform::DialogIcon::Information,
                       platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
        return Result::NoHourTicked;
    }
    settings::AdvancedValues v;
    v.SHITAS = trimBlanksTabs(method);
    // Written as typed; no number at its start (or 0) makes it 1, in the box too.
    v.TDIRUTS = wholeMinutes(minutes);
    // This text goes back to the box after the write, while the number goes into the state's
    // interval.
    v.TDIRUTS_Text = trimBlanksTabs(minutes);
    if (leadingNumber(trimBlanksTabs(minutes)) == 0) {
        v.TDIRUTS = 1;
        v.TDIRUTS_Text = "1";
    }
    v.TOVARNO = trimBlanksTabs(tovarno);
    v.TOVARNO2 = trimBlanksTabs(tovarno2);
    v.TOVARNO3 = trimBlanksTabs(tovarno3);
    v.MOVEFROM = trimBlanksTabs(moveFrom);
    v.TAVLAOT = extendedTables;
    v.CHKFLEN = checkFileLength;
    // Hours go out in row order, so 07:00 comes before 00:00. In interval mode the list stays
    // empty.
    if (hoursShown)
        for (int r = 0; r < kHourRows; ++r)
            if (ticked[static_cast<size_t>(r)])
                v.hours.push_back(hourText(r));
    // Blank rows are skipped. The others are brought to five characters: "42" becomes "0000042"
    // and then "00042"; longer text keeps its last five.
    if (plantsShown) {
        for (const std::string& plant : plants)
            if (!trimBlanksTabs(plant).empty())
                v.plants.push_back(right("00000" + trimBlanksTabs(plant), 5));
    } else {
        v.plants = storedPlants; // a hidden panel keeps the stored plants
    }

    const std::string path = d.dataPathNoCase(settings::kSettingsFileName);
    if (!writeSettingsFile(d, path, settings::writeAdvancedSettings(v, fileBytes(path))))
        return Result::WriteFailed;
    minutes = v.TDIRUTS_Text;

    s.SHITAT_SHIGUR = firstDigit(v.SHITAS);
    s.Chk_Shigur_Interval = v.TDIRUTS;
    s.Move_From_Dir = v.MOVEFROM;
    s.Extended_Tables_Flag = v.TAVLAOT ? -1 : 0;
    s.Check_File_Length_Flag = v.CHKFLEN ? -1 : 0;
    // The count is raised before it is used as an index, so hours fill places 1 upward and place 0
    // stays empty. The array therefore needs kMaxFixedHours + 1 places; further hours stay out of
    // the state.
    s.Fixed_Hours.fill(std::string());
    s.Fixed_Hour_Count = 0;
    for (const std::string& hour : v.hours)
        if (s.Fixed_Hour_Count < kMaxFixedHours)
            s.Fixed_Hours[static_cast<size_t>(++s.Fixed_Hour_Count)] = hour;
    // The sending folders take effect at once, in the forms start-up gives them.
    s.Tovarno = v.TOVARNO;
    s.Tovarno2 = withFinalSeparator(v.TOVARNO2);
    s.Tovarno3 = withFinalSeparator(v.TOVARNO3);
    // "N" marks a folder that is not set. Otherwise "C:\B" gives "C:\B\" in Tovarno2 and "C:\B"
    // here.
    s.Tovarno2_Ftp = s.Tovarno2.empty() ? "N" : withoutFinalSeparator(s.Tovarno2);
    s.Tovarno3_FTP = s.Tovarno3.empty() ? "N" : withoutFinalSeparator(s.Tovarno3);

    const std::string fil = d.dataPathNoCase("VARNOFTR.FIL");
    // One mask is enough to write all ten rows, blank ones included, so each keeps its place; row
    // 0 is left empty, as open expects.
    if (std::any_of(filter.begin(), filter.end(), [](const std::string& m) { return !trimBlanksTabs(m).empty(); })) {
        Grid grid;
        grid.setCols(1);
        grid.setRows(kFilterRows + 1);
        for (int r = 0; r < kFilterRows; ++r)
            grid.setText(r + 1, 0, filter[static_cast<size_t>(r)]);
        // By now the settings file and the state are already updated, so a failure here only shows
        // the box and the result is still Written.
        if (!saveGrid(grid, fil))
            cannotSave(d, fil);
    } else {
        platform::removeFile(fil);
    }
    return Result::Written;
}

// ---------------------------------------------------------------- proxy

ProxyForm ProxyForm::open(Desktop& d) {
    ProxyForm f;
    const auto path = platform::findNoCase(Desktop::diskFolder(d.state.Varnodir), "FTPPROXY.DAT");
    if (!path)
        return f;
    // The key takes the first 15 characters, padded with blanks, and the value follows:
    // "PROXYPORT", six blanks, "8080". A line of 15 characters or fewer has an empty value, a line
    // such as END matches no key, and a repeated key keeps its last value.
    for (const std::string& line : platform::splitLines(fileBytes(*path))) {
        const std::string value = line.size() > 15 ? trimBlanksTabs(line.substr(15)) : std::string();
        const std::string key = trimBlanksTabs(line.substr(0, std::min<size_t>(15, line.size())));
        for (size_t i = 0; i < kKeys.size(); ++i)
            if (key == kKeys[i])
                f.values[i] = value;
    }
    return f;
}

bool ProxyForm::ok(Desktop& d) {
    std::string bytes;
    bool any = false;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        values[i] = trimBlanksTabs(values[i]);
        // An empty value gets no line; open then shows it blank again.
        if (values[i].empty())
            continue;
        std::string key = kKeys[i];
        // The longest key, PROXYPASSWORD, has 13 characters, so this pads and does not cut.
        key.resize(15, ' ');
        bytes += key + values[i] + "\r\n";
        any = true;
    }
    const std::string path = d.dataPathNoCase("FTPPROXY.DAT");
    // With every box empty the file is removed instead of being left with only its END line.
    if (!any) {
        if (platform::removeFile(path))
            return true;
        cannotSave(d, path);
        return false;
    }
    // Written for the owner only, because the proxy password is among the lines.
    return writeSettingsFile(d, path, bytes + "END\r\n", true);
}

// ---------------------------------------------------------------- mail

MailForm MailForm::open(Desktop& d) {
    MailForm f;
    f.excel = false;
    const std::string vrn = d.dataPathNoCase("EMAILVRN.DAT");
    if (!platform::pathExists(vrn))
        platform::appendToFile(vrn, "");
    const std::string vrnBytes = fileBytes(vrn);
    // Three bytes or fewer, such as a lone line end, count as no address. Only the first line is
    // used.
    if (vrnBytes.size() > 3) {
        const auto lines = platform::splitLines(vrnBytes);
        if (!lines.empty())
            f.helpDesk = trimBlanksTabs(lines.front());
    }
    const std::string settingsPath = d.dataPathNoCase("EMAILFTP.DAT");
    if (!platform::pathExists(settingsPath))
        platform::appendToFile(settingsPath, "");
    const std::string bytes = fileBytes(settingsPath);
    if (!bytes.empty())
        f.Izuv(bytes);
    return f;
}

// Lays the lines over the present fields, so a keyword that is absent leaves its field alone. A
// recipient line fills the first box if that is blank and otherwise the second, so order decides.
// The extension is judged by its first four characters.
void MailForm::Izuv(const std::string& bytes) {
    for (const std::string& line : platform::splitLines(bytes)) {
        const auto entry = mail::settingsEntry(line);
        if (!entry)
            continue;
        const std::string& key = entry->key;
        if (key == mail::kExtension)
            excel = entry->value.substr(0, 4) == ".XLS";
        else if (key == mail::kEmailServer)
            server = entry->value;
        else if (key == mail::kEmailSender)
            sender = entry->value;
        else if (key == mail::kEmailSubject)
            subject = entry->value;
        else if (key == mail::kEmailText)
            text = entry->value;
        else if (key == mail::kAddRecipient)
            (trimBlanksTabs(recipient).empty() ? recipient : recipient2) = entry->value;
    }
}

bool MailForm::ok(Desktop& d) {
    DesktopState& s = d.state;
    const std::string desk = trimBlanksTabs(helpDesk);
    const std::string vrn = d.dataPathNoCase("EMAILVRN.DAT");
    // An empty address is stored as no file at all.
    if (desk.empty())
        platform::removeFile(vrn);
    else if (!writeSettingsFile(d, vrn, desk + "\r\n"))
        return false;
    // EMAILVRN.DAT holds it now, whatever becomes of EMAILFTP.DAT.
    s.Help_Desk_Address = desk;

    const std::string extension = excel ? ".XLS" : ".DOC";
    std::vector<std::string> lines{mail::requestLine(mail::kExtension, extension)};
    // Both recipients go out under one keyword, the first box first. If only the second box is
    // filled, its address comes back in the first one at the next opening.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {mail::kAddRecipient, &recipient}, {mail::kAddRecipient, &recipient2}, {mail::kEmailServer, &server},
        {mail::kEmailSubject, &subject},   {mail::kEmailSender, &sender},      {mail::kEmailText, &text}};
    // Blank fields get no line, so a cleared subject or message text shows its default again at
    // the next opening.
    for (const auto& [keyword, field] : fields)
        if (!trimBlanksTabs(*field).empty())
            lines.push_back(mail::requestLine(keyword, trimBlanksTabs(*field)));
    lines.emplace_back(mail::kEnd);
    if (!writeSettingsFile(d, d.dataPathNoCase("EMAILFTP.DAT"), mail::requestText(lines)))
        return false;
    s.Siyomet_Email_File = extension;
    return true;
}

}  // namespace varno::desktop
