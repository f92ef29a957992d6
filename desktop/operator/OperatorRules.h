#pragma once
// The operator side's naming and text rules, without state: the 7XX archive
// row, the vault and share copy names, the vault answers' serial, the
// summary of a vault send, the firm folder's files and the bureau's server
// addresses. Texts are CP1255.

#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

// "7XX0" + the client plant's last four characters + ".ZIP".
std::string archiveFileName(std::string_view currentMifal);
// "USR7" + the operator's own plant's last four characters, its first three
// characters replaced by the HDR code in upper case.
std::string archiveNameAtBureau(std::string_view mifal, std::string_view hdr);

// id + "_SIDURI" + serial + "_" + name + ".FROM-" + operator + "." + extension
// (the name's last three characters, "TXT" when it holds no ".").
std::string vaultFileName(std::string_view id, std::string_view serial, std::string_view name,
                          std::string_view operatorId);
// The serial of a vault answer's name: after the first "_SIDURI" up to the
// next "_"; 0 when there is none or it is no number.
long answerSerial(std::string_view upperName);
// The summary box of a vault send.
std::string vaultSummaryText(int copied, int failed);

// name + ".PCK__S-" + size + "__D-" + date + "__T-" + time + "__M-" + plant +
// "__U-" + user + ".MVN".
std::string shareCopyName(std::string_view name, long long size, std::string_view date, std::string_view time,
                          std::string_view plant, std::string_view user);
std::string shareCopyFailedText(std::string_view source, std::string_view target);

// The firm folder's files to send: every ".arj", then every ".mdb", then
// every ".zip" file (extension in any case), each kind in name order.
std::vector<std::string> firmFolderFiles(const std::string& diskFolder);

// The address of the bureau's server "A", "B", "C" or "D" (D is C's) from the
// bureau's file (BUREAU.INI [Bureau] ServerA, ServerB, ServerC); empty when
// it gives none.
std::string bureauServerAddress(const std::string& dataFolder, std::string_view letter);

}  // namespace varno::desktop
