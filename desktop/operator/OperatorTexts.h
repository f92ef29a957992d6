/*
 * Holds the wording the operator meets in the choice, confirmation, vault and payslip steps, so
 * that window code names a text instead of spelling it. The pointers are inline constexpr, so
 * several source files can include them without clashing at link time. Captions and labels are
 * read from here directly as UTF-8, while message boxes get the same kind of text after
 * conversion; mixing up the two paths garbles the Hebrew.
 */
#pragma once
// The operator side's own texts (UTF-8 here; CP1255 once they leave through
// platform::utf8ToCp1255).

namespace varno::desktop::text {

inline constexpr const char* kSendToVarnoTitle = "שיגור קבצים לורנו";
inline constexpr const char* kWholeFolderQuestion = "האם הנך בטוח שברצונך לשגר ללקוח תיקייה שלמה";
inline constexpr const char* kCheckTitle = "בדיקת זמינות קבצים בשרת בורנו";
inline constexpr const char* kCheckRunning = "בדיקת זמינות קבצים בשרת בורנו מתבצעת כעת";
inline constexpr const char* kDownloadTitle = "הורדת קבצים מהשרת בורנו";
inline constexpr const char* kCheckFirst = "יש לבצע קודם בדיקה האם הלקוח שיגר קבצים לורנו";

// Choice windows.
inline constexpr const char* kGetUserTitle = "העברת קבצים מורנו אל לקוח";
inline constexpr const char* kGetUserITitle = "העברת קבצים מלקוח אל ורנו";
// Title of the messages ChoiceWindow shows for both user choices, the check choice included. It
// has two spaces after the second word where kGetUserTitle has one, so the two strings do not
// compare equal.
inline constexpr const char* kGetUserMessageTitle = "העברת קבצים  מורנו אל לקוח";
// Serves as the visible label and as the accessible name of the box beside it, in the choice
// window and again in the confirmation.
inline constexpr const char* kUserLabel = "זיהוי משתמש:";
inline constexpr const char* kPlantLabel = "מספר מפעל:";
// Tool tip of the cancelling buttons, and of the list button in the choice window as well.
inline constexpr const char* kExitTip = "יציאה ממסך זה";
inline constexpr const char* kOk = "אישור";
inline constexpr const char* kCancel = "ביטול";
inline constexpr const char* kNeedPlant = "יש למלא מספר מפעל";
inline constexpr const char* kNeedUser = "יש למלא מספר משתמש";
inline constexpr const char* kShowUserTitle = "בחירת זיהוי משתמש ";
inline constexpr const char* kPlantHeading = "מספר מפעל";
inline constexpr const char* kUserHeading = "זהוי משתמש";
inline constexpr const char* kUserNameHeading = "שם משתמש";
inline constexpr const char* kNoUsersTitle = "שיגור קבצים מורנו אל לקוח";
// The line break is part of the text and puts the Latin word on a line of its own.
inline constexpr const char* kNoUsers = "אין אפשרות לשגר קבצים ללקוח זה כי לא הוגדרו עבורו שירותי\nFTP";
// Title of the vault confirmation too; between the two confirmations only the warning and the
// first label change.
inline constexpr const char* kConfirmTitle = " אישור העברת קבצים מורנו אל לקוח ";
inline constexpr const char* kConfirmHeading = "עובד/ת ורנו טק יקר/ה !";
// Goes into a word-wrapped label whose height is measured from the text, so a longer wording needs
// no line breaks of its own.
inline constexpr const char* kConfirmWarning =
    "כדי להבטיח שיגור הקובץ אל הכתובת הנכונה, אנא בדוק/בדקי שוב את זיהוי המשתמש ואת מספר המפעל  !";

// Vault windows.
inline constexpr const char* kGetSafeTitle = "העברת קבצים מורנו אל לקוח דרך מלובין";
inline constexpr const char* kVaultLabel = "זיהוי מלובין:";
inline constexpr const char* kNeedVault = "יש לבחור את זיהוי המלובין";
inline constexpr const char* kShowSafeTitle = "בחירת זיהוי מלובין יעד";
inline constexpr const char* kVaultHeading = "זהוי מלובין";
inline constexpr const char* kNoVaultTitle = "שיגור קבצים מורנו אל לקוח דרך מלובין";
inline constexpr const char* kNoVault = "אין אפשרות לשגר קבצים ללקוח זה כי לא הוגדרה עבורו מלובין";
// Takes the place of kConfirmWarning when the choice being confirmed is a vault.
inline constexpr const char* kConfirmsWarning =
    "כדי להבטיח שיגור הקובץ אל הכתובת הנכונה, אנא בדוק/בדקי שוב את זיהוי מלובין היעד ואת מספר המפעל  !";
// Label in the confirmation only; the choice window uses kVaultLabel.
inline constexpr const char* kConfirmsVaultLabel = "זיהוי המלובין:";

// Vault route.
inline constexpr const char* kVaultCopyFailedStatus = "העברה אל תיקיית המלובין נכשלה";
inline constexpr const char* kVaultCopiedStatus = "הועבר אל תיקיית המלובין";
inline constexpr const char* kVaultCopyTitle = "העברה למלובין";
inline constexpr const char* kVaultCopyFailed1 = "ארעה תקלה בהעברת הקובץ";
inline constexpr const char* kVaultCopyFailed2 = "אל תיקיית המלובין";
inline constexpr const char* kError = "שגיאה";
inline constexpr const char* kVaultSummaryTitle = "העברה אל תיקיית המלובין";
inline constexpr const char* kVaultReachedStatus = "הועבר למלובין";
inline constexpr const char* kVaultSentStatus = "שוגר על ידי המלובין";
inline constexpr const char* kShareCopiedStatus = "הקובץ הועבר אל תיקיית השיגור למלובין";
inline constexpr const char* kShareCopyFailedStatus = "העברת הקובץ לתיקיית ביניים נכשלה";
inline constexpr const char* kShareCopyTitle = "תקלה בשיגור קובץ ללקוח באמצעות מלובין";

// Payslips.
inline constexpr const char* kPdfFailTitle = "תקלה בשיגור קובץ פי.די.אף";
inline constexpr const char* kSendUndecrypted = "לשגר את הקובץ ללא פענוח?";
inline constexpr const char* kPdfNotSentStatus = "פענוח הקובץ נכשל - הקובץ לא שוגר";

}  // namespace varno::desktop::text
