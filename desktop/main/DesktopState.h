#pragma once
// The desktop application's shared state: every value that start-up sets and
// that the main window's routines, timers and the other windows read. One
// name per value, the system's own. Texts are CP1255 bytes; folders keep the
// text the command line or the settings gave them (Windows style or not) and
// reach the disk through DesktopPaths.

#include <array>
#include <set>
#include <string>
#include <utility>

#include "desktop/main/Grid.h"

namespace varno::desktop {

// Values kept for the keys of VARNOFTR.INI that are held as plain text ("the
// setting TRACE" is Settings::TRACE). Keys kept as numbers or under another
// name live in DesktopState itself (SHITAT_HORADA, Tovarno, ...).
struct Settings {
    std::string FILES = "1";
    std::string ACTIV = "ACTIVE";
    std::string EMDA = "A";
    std::string PATH = "C:\\";
    std::string PATH2 = "C:\\";
    std::string PRIKA;
    std::string PRIKA2;
    std::string FILTR;
    std::string FILT2;
    std::string OLD;
    std::string QUESTION;
    std::string SNDEMAIL;
    std::string DWNEMAIL;
    std::string SNTEMAIL;
    std::string SAS70;
    std::string TRACE;
    std::string EVENTLOG;  // number text
    std::string COLD;      // number text
    std::string HISTORY;   // number text
    std::string KLITAKLT;  // number text
    std::string KLITA2;    // number text
    std::string BAKARA2;   // number text
    std::string MELOVINH;  // number text
    std::string BANDWIDTH; // number text
    std::string CONFIRM;
    std::string RENTOOLD;
};

inline constexpr int kMaxFixedHours = 48;

struct DesktopState {
    // --- command line and modes ---
    std::string Command_Line;          // the text the keys are read from (keeps its appended ",")
    std::string Received_Command_Line; // exactly as received
    std::string Logged_Command_Line;   // the key text cut before the launch code
    int No_Gui_Mode = 0;               // 1: quiet start
    int Service_Mode = 0;              // -1: started by the service
    std::string Unload_Trace_Code = "000";
    int Wrong_Parameters = 0;          // 999: a required key was missing

    // --- identity ---
    std::string User = "-------";
    std::string Mifal = "-----";
    std::string Plant5;
    std::string Hdr;
    std::string Current_Mifal;
    std::string Own_User_Id;
    int User_QZT = 0;
    int Zandlor_Mode = 0;
    std::string Operator_Prefix;
    std::string Operator_Prefix2;
    int Operator_Mode = 0;
    std::string Chosen_User_Id;
    std::string Users_Workbook_Path;
    std::string Vault_List_Path;
    std::string Vault_Share_Dir;
    int Bureau_Menu_Used = 0;

    // --- keys of the command line ---
    std::string Varnodir;        // data folder, ends with a separator
    std::string Distrib_Dir;     // DISTRIB=
    std::string IpAddr;          // HOST=
    std::string IpAddr2;         // HOST2=
    std::string Hafaza_Mode;     // HAFAZA=
    long Chk_Server_Interval = 0; // TDIRUT= (minutes)
    std::string Launch_Code;     // SISMA=
    std::string Pay_Month;       // IBUD= ("MM/YYYY")
    std::string Last_Pay_Month;  // IBUDLAST=
    std::string Zandlor_Folder;  // FTPZAND=
    std::string Harshaa_Granted; // "1" when HARSHAA=Y

    // --- folders and program paths ---
    std::string EMU_SystemPath;   // parent of Varnodir, ends with a separator
    std::string FromVarnoSas;     // Varnodir & "SAS70\"
    std::string DLL_SubSystemPath;
    std::string Help_File_Name = "VARNOFTP.CHM";
    std::string News_Help_File_Name = "FTPNEWS.CHM";
    std::string Exe_Date_Text;    // dd/mm/yyyy
    std::string UserName_Replacement; // the value of %USERNAME% in the settings file
    std::string FromVarno;
    std::string FromVarnoTst;
    std::string Incoming_Dir_For_Engine;
    std::string Tovarno;
    std::string Tovarno2;
    std::string Tovarno3;
    std::string Tovarno2_Ftp = "N";
    std::string Tovarno3_FTP = "N";
    std::string Move_From_Dir;
    std::string Plant_Base_Dir;
    std::string Trigger_File_Name = "READY.DAT";

    // --- installation kind ---
    int Pro_Installation = 0;
    std::string Product_Kind = "GUI";
    std::string Distrib_Subfolder = "DISTRIB";
    std::string Download_Request_File = "DOWNGUI.FLG";

    // --- engine run state (set by the callers of Perform_Ftp) ---
    std::string Engine_Action;
    std::string Engine_Title;
    std::string Engine_File_Param = "DUMMY.DAT";
    std::string Engine_Command;
    long long Engine_Task_Id = 0;
    int Engine_Started = 0;             // -1: the last Perform_Ftp started its run (or handed it to the vault share)
    std::string Test_Hafaza_Flag = "N"; // engine word 13
    std::string Sas70_Ftp = "N";        // engine word 18
    std::string File_Cipher_Password;   // engine word 14
    int Automatic_Run = 0;
    std::string History_File_Name;      // program-wide

    // --- settings (VARNOFTR.INI) ---
    int SHITAT_HORADA = 1;       // SHITA=
    int SHITAT_DHISA = 1;        // DHISA=
    int SHITAT_SHIGUR = 0;       // SHITAS=
    long Chk_Shigur_Interval = 0; // TDIRUTS=
    std::array<std::string, kMaxFixedHours + 1> Fixed_Hours{}; // entries 1..48, "hh:mm"
    int Fixed_Hour_Count = 0;
    std::string Plant_List;      // MIF= lines, each followed by ","
    int Plant_Index = -1;
    int Plant_Count = 0;
    int Extended_Tables_Flag = 0;   // -1: "TAVLAOT=1"
    int Check_File_Length_Flag = 0; // -1: "CHKFLEN=1"
    Settings settings;
    int Vault_Mode = 0;          // -1: transfers go through the vault (MELOVINH=1)
    int Error_Trap_On = 0;       // -1 when EVENTLOG was "1" at start
    std::string Help_Desk_Address;   // first line of EMAILVRN.DAT
    std::string Siyomet_Email_File = ".XLS";

    // --- error reporter ---
    std::string Current_Procedure;
    std::string Parent_Procedure;
    long Error_Number = 0;
    std::string Error_Description;
    long Error_Line = 0;

    // --- event reports ---
    std::string Time_Stamp;          // "dd/mm/yyyy hh:mm:ss"
    std::string Event_Mail_Text;
    std::string Event_Mail_Recipients;
    int Event_Mail_Counter = 0;

    // --- screen and fonts ---
    float Screen_Height_Ratio = 1.0f; // screen height in twips / 7200
    float Screen_Width_Ratio = 1.0f;  // screen width in twips / 9600
    float Font_Factor = 1.0f;         // Screen_Height_Ratio, at most 1.6
    float List_Font_Size = 7.8f;
    float List_Font_Size2 = 7.8f;
    int Grid_Resize_Skip = 0;         // -1 while the grids keep their own fonts
    int Contrast_Mode = 0;            // -1: the contrast colour scheme is on
    int Column_Unit = 120;            // width unit of the list columns (twips)

    // --- start-up progress ---
    int First_Load = -1;         // -1 until the start-up timer has run once
    double Shigur_Counter = 0;   // minutes counted toward the next automatic sending (halves)
    int Download_Repeat_Counter = 0;
    std::string GetLogs_Busy_Word;

    // --- the lists of the main window (saved as FTPIN.DAT and FTPOUT.DAT) ---
    Grid VsVarno;  // files waiting on the bureau's server
    Grid VsIn;     // incoming files
    Grid VsOut;    // outgoing files; row data = Row_Status_Code

    // --- engine runs, busy test and server polling ---
    int Melovin_Share_Done = 0;      // -1: the vault share took the files instead of an engine run
    std::string Server_Letter;       // the operator's server label ("A" to "D")
    int Wait_Previous_Action = 0;    // 1: the caller must not start its run
    double Check_Server_Counter = 0; // minutes counted toward the next server check
    int Server_Poll_Count = 0;       // polling ticks that started a server check
    int WakeUp_Counter = 0;
    int Window_Active = 0;           // -1: the main window was the active window
    std::string Progress_Folder;     // where the file being downloaded grows
    int Progress_Percent = 0;
    int Quiet_Send = 0;
    double GetLogs_Start = 0;        // watchStart() at the start of a server check or download
    int Reading_Logs_Flag = 0;       // 1 while a server-check tick runs

    // --- SAS70 ---
    int Sas70_Exists_Flag = 0;       // -1: a server check found the plant's SAS70 area
    int Sas70_Asked_Flag = 0;        // -1: a SAS70 check was asked for in this run

    // --- outgoing files: adding, naming, sending and the send answers ---
    // The add-file hand-over: what a caller presets before
    // Hosafat_Kovets_Le_Reshima_Leshigur (Automatic_Run and Operator_Mode above).
    std::string Fl;                   // the file to add (path as given)
    std::string File_Name_For_Varno;  // its eight-character name at the bureau
    std::string Route_Name;
    int Preset_Archive = 0;           // -1: one of the plant's archives
    int Preset_Request = 0;           // -1: the version request
    std::string Aut_File_Name;        // an automatic-intake file of the sending folder
    int Aut_Files_Told = 0;           // 1 once a quiet run has said that *.AUT files wait for a person
    int Add_Folder_Mode = 0;
    std::string Chosen_Vault_Id;
    int Folder_Ok_Flag = -1;          // answer of the folder test and the guarded delete (-1 ok, 0 failed)
    // Folder test, guarded delete and their alert mails.
    int Folder_Alert_Count = 0;       // reported folder failures since the last folder alert
    int Delete_Alert_Count = 0;       // reported deletion failures since the last deletion alert
    // (Alert_Counter, Alert_File, Email_Sent_Flag and Email_Recipients are the
    // alert-mail section's Alert_File_Counter, Mail_Attachment_Path, Mail_Sent
    // and Mail_Recipients_Text.)
    int Internet_Update_Busy = 0;     // 1: the update test found an internet update running
    // Naming.
    int Named_By_Client_Rule = 0;     // -1: a client rule named the file
    long Saved_Shigur_Interval = 0;   // Timer_Check_Shigur's interval while the user adds a file
    std::string Chosen_Dir_Path;      // the folder chosen to send: its parent, ending with "\"
    std::string Chosen_Dir_Name;      // and its name ("" = cancelled)
    std::string Zandlor_Dir;          // the firm route's start folder
    std::string Klita_File_Name;      // the intake-parameters dialog's results
    std::string Klita_Teur;
    std::string Klita_Hodesh;
    std::string Klita_Sug_Ibud;
    std::string Klita_Hadpasa;
    std::string Klita_Madpeset;
    // Sending and the send answers.
    int Files_Prepared = 0;           // 1 once a row was listed in PUTFILES.DAT
    int Current_Out_Row = 0;          // the row the send preparation works on
    double SendFiles_Start = 0;       // watchStart() when the send run started
    int Send_Run_Pending = 0;         // 1 from a send's start until its answers are read
    int Intake_File_Sent = 0;         // -1: a confirmed row of an intake kind
    std::string Intake_Note;
    int Prm_Rep_Sent = 0;
    int Zip_Sent = 0;

    // (end of outgoing files)

    // --- automatic sending: schedule, watched folders, daily report ---
    // The schedule's other names: Ready_File_Name = Trigger_File_Name, Shigur_Hours and
    // Shigur_Hours_Count = Fixed_Hours and Fixed_Hour_Count, Check_File_Length
    // = Check_File_Length_Flag.
    int Files_Found_Count = 0;        // files the current scan handed to the add-file routine
    std::string Tovarno_Current;      // the sending folder being listed
    int Auto_Name_Flag = 0;           // 1 while the attendance name of a found file is computed
    int File_Ready_Flag = -1;         // answer of the size wait: -1 add the file, 0 leave it
    // True while the scan adds its files: the add-file routine leaves the
    // saving of FTPOUT.DAT to the scan, which saves once per slice of files.
    bool Scan_Saves_List = false;
    // Fixed hours met and not yet served by a run (date "yyyy-MM-dd", hour
    // text), and those served (each hour once a day).
    std::set<std::pair<std::string, std::string>> Fixed_Hours_Due;
    std::set<std::pair<std::string, std::string>> Fixed_Hours_Served;
    int Ready_Now_Due = 0;            // 1: READY.NOW was taken and its run has not yet got past the engine

    // (end of automatic sending)

    // --- incoming files: server check, downloads, updates ---
    int Sas70_Old_Flag = 0;            // -1: a listed SAS70 file is more than 30 days old
    std::string Pending_Row_Status;    // row status code an intake answer is about to set
    std::string Version_Gui;           // update ids: first 8 characters of a version line
    std::string Version_Brun;
    std::string Version_Laws;
    std::string Version_Gui_Line;      // the whole version lines as read
    std::string Version_Brun_Line;
    std::string Version_Laws_Line;
    int Version_Gui_Row = 1;           // VsVarno rows of the requested update lines
    int Version_Brun_Row = 1;
    int Version_Laws_Row = 0;
    long Log_Lines_Limit = 100000;     // lines of an answer list read at most (VARNOFTR.INI LOGLINES=)
    int Arrival_Notice_Due = 0;        // 1: the next server check ends with the arrival notice
    int Files_Arrived_Flag = 0;        // 1: the last download run added a row to VsIn
    int Waiting_Files_Answer = 0;      // MsgFrm: 0 not now, 1 show the window, 2 download all
    int Download_Row = 0;
    int Download_Count = 0;
    long long Local_File_Size = 0;
    int Rename_Error = 0;
    std::string Last_Failed_Download;  // kept for the program's whole run
    int Download_Fail_Count = 0;
    int Cold_Count = 0;
    int Unattended_Update = 0;         // -1: the running update was asked for by nobody just now
    std::string Held_Updates;          // update ids held back unchecked in this run, each followed by ","
    std::string Save_As_Path;
    std::string Unzip_Folder;
    int Unzip_Done = 0;
    int Unzip_Failed = 0;
    int Kalbrix_Taken = 0;
    int Stop_Requested = 0;            // -1: the program is being stopped; long loops end between lines

    // (end of incoming files)

    // --- main window commands and list views ---

    // (end of main window commands)

    // --- settings windows and alert mails ---
    // Fields shared by Send_Email and its callers (Email_Sent_Flag,
    // Email_Recipients and Alert_File elsewhere name the first three).
    int Mail_Sent = 0;                // 1 once the mail program's history shows the mail as sent
    std::string Mail_Recipients_Text; // each recipient of the last mail followed by two blanks
    std::string Mail_Attachment_Path; // the attachment of the next mail, set by the caller
    int Alert_File_Counter = 0;       // numbers the alert attachments FTP/FTPALERT<n><ext>
    Grid VsT;                         // hidden grid laying out an attachment (row 0 is its first line)

    // (end of settings windows)

    // --- maintenance and housekeeping ---
    // The day (dd/mm/yyyy) each clean-up last ran in this program run.
    std::string History_Cleanup_Day;
    std::string Old_Files_Cleanup_Day;
    std::string Temp_Files_Cleanup_Day;

    // (end of maintenance)

    // --- feedback viewers ---
    std::string Intake_Report_Path;   // the intake report the incoming list's opener chose
    std::string Feedback_File_Path;   // the SAS70 feedback copy the outgoing list's opener chose
    std::string Current_Event_Record; // the chosen event code; during an export, the record being exported
    std::string Working_Event_Code;   // the code the event field viewer and the export work with

    // (end of feedback viewers)

    // --- operator functions ---
    // Under other names above: the operator's own id (Operator_Id) is
    // Own_User_Id, the version-request file (Request_File_Name) is
    // Download_Request_File, the server label's letter (Lbl_Ftp_Server) is
    // Server_Letter, Vault_Share_Copy_Flag is Melovin_Share_Done, the vault
    // list and vault folder (Melovin_List_Path, Melovin_Dir) are
    // Vault_List_Path and Vault_Share_Dir; the add-file flags Preset_Zip_Flag,
    // Preset_File_Flag, Add_Folder_Flag and Auto_Route_File are
    // Preset_Archive, Preset_Request, Add_Folder_Mode and Aut_File_Name.
    Grid Vs_Melovot;                  // the vault list (MELOVIN.DAT); row 0 is its heading
    std::string Varnochk_User;        // client user and plant of the last VARNOCHK run
    std::string Varnochk_Mifal;
    int Varnochk_List_Shown = 0;      // -1 while the waiting list is that run's
    long long Get_Users_Start_Ms = 0; // when the staff start-up began to wait for FTPUSERS

    // (end of operator functions)
};

} // namespace varno::desktop
