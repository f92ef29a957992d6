#pragma once
// The windows that the adding of a file asks: the file choice, the
// short-name dialog PRename, the destination dialog Pyaad, the folder
// choice ChoseDir, the attendance-name dialog PRenNoh and the intake
// parameters PKlita. The logic asks through this one interface; the Qt
// windows (NamingWindows) show and forward, and tests script the answers.
// In the quiet modes the adding does not ask at all (it ends as cancelled).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varno::desktop {

class IntakeParameters;

// The open-file dialog: its title, start folder (disk path, "" = none) and
// filter pairs (description, pattern), texts in CP1255.
// Without a start folder the dialog opens where the person last chose a
// file, else in the sending folder (disk path, "" = none).
struct FileChoice {
    std::string title;
    std::string startFolder;
    std::string sendingFolder;
    std::vector<std::pair<std::string, std::string>> filters;
};

// What the short-name dialog shows: the file and the HDR label.
struct ShortNameAsk {
    std::string fl;
    std::string hdrLabel;
};

enum class Destination { Attendance, Pool, Cancel };

class NamingDialogs {
public:
    virtual ~NamingDialogs() = default;
    // The chosen path (CP1255), or nullopt when cancelled.
    virtual std::optional<std::string> chooseFile(const FileChoice& choice) = 0;
    // The name typed (accepted by shortNameFromTyped), or nullopt on Cancel.
    virtual std::optional<std::string> PRename(const ShortNameAsk& ask) = 0;
    virtual Destination Pyaad(const std::string& fl) = 0;
    // The folder chosen (CP1255 path), or nullopt on Cancel.
    virtual std::optional<std::string> ChoseDir(const std::string& startFolder) = 0;
    // Shows the computed attendance name; true on OK (or the window closed).
    virtual bool PRenNoh(const std::string& fl, const std::string& name) = 0;
    // Runs the intake dialog over its model; true when it was confirmed.
    virtual bool PKlita(IntakeParameters& model) = 0;
};

// Answers given in advance, for tests; with nothing queued every dialog
// cancels. Each dialog shown is recorded by its name and what it showed.
class ScriptedNamingDialogs : public NamingDialogs {
public:
    std::vector<std::optional<std::string>> files, shortNames, folders;
    std::vector<Destination> destinations;
    std::vector<bool> attendanceAnswers;
    // For PKlita: a step over the model (choices set), then OK is pressed;
    // nullopt cancels.
    std::vector<std::optional<std::function<void(IntakeParameters&)>>> intake;
    std::vector<std::string> shown;  // "chooseFile <title>", "PRename <fl>", ...

    std::optional<std::string> chooseFile(const FileChoice& choice) override;
    std::optional<std::string> PRename(const ShortNameAsk& ask) override;
    Destination Pyaad(const std::string& fl) override;
    std::optional<std::string> ChoseDir(const std::string& startFolder) override;
    bool PRenNoh(const std::string& fl, const std::string& name) override;
    bool PKlita(IntakeParameters& model) override;
};

}  // namespace varno::desktop
