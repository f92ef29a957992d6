#pragma once
// The SAS70 feedback of the bureau: for each file the client sent, a ".S70"
// file tells record by record what the bureau's intake did with it. The
// intake moves a downloaded feedback file into the SAS70 folder, matches its
// records to the outgoing rows by short name and serial, and writes the SAS70
// columns of those rows (15 to 22); records of no sent file get a row of
// their own. The menu item asks the server for the plant's SAS70 files.

#include <functional>
#include <string>
#include <vector>

#include "desktop/main/Grid.h"

namespace varno::desktop {

class Desktop;

// The copy's lines: every line whose first 13 characters are blank takes the
// head, the first 13 characters of the first line where they are not.
std::vector<std::string> sas70WithHeads(const std::vector<std::string>& lines);

// Writes the records (heads filled in) into the SAS70 columns of VsOut;
// `saveList` is called after each row added for records of no sent file.
void applySas70Feedback(Grid& vsOut, const std::vector<std::string>& records, const std::string& feedbackName,
                        const std::function<void()>& saveList);

// The downloaded feedback file: its real local path in Fl (or only its name,
// then it lies in FromVarno).
void Klitat_Hizun_Hozer_For_SAS70(Desktop& desktop);
void MNU_FILE_IN_BDIKA_SAS_Click(Desktop& desktop);

// Sets the routine and registers the menu item.
void installSas70Intake(Desktop& desktop);

}  // namespace varno::desktop
