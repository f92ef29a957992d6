#pragma once
// What the engine shows on a screen: its window, the transfer box, the
// information windows, the text editor and the pick dialogs. They live in a
// library of their own (engine/interpreter/windows, with the remote views and
// the screen's message boxes), linked into the programs that always have a
// screen and loaded by the engine only when it has a display to show them
// on and its run may show one: any other run never loads the widgets at all. The run frame reaches
// them only through this kit; with no kit it makes no window and every box
// goes to the history.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interpreter/InfoWindow.h"
#include "engine/interpreter/ScriptLoader.h"

class QCoreApplication;

namespace varno::ftp {
class TKRNMFTP;
}

namespace varno::interp {

class ScriptVantrel;

// The engine's window, as the run frame drives it.
class EngineWindow {
public:
    virtual ~EngineWindow() = default;
    virtual void setLayoutMode(int mode) = 0;  // 0 normal, 1 graphic
    virtual void showStatus(std::string_view text) = 0;
    virtual void setBusy(bool shown, bool running) = 0;
    // 0 the caption, 1 the caption repainted, 3 the maker's labels, 4 the Cancel buttons
    virtual void setCaption(int what, std::string_view text) = 0;
    virtual void showWindow() = 0;
    virtual bool windowShown() const = 0;
    virtual void minimizeWindow() = 0;
    virtual void restoreWindow() = 0;
    virtual void moveWindow(int left, int top) = 0;
    virtual int windowLeft() const = 0;
    virtual int windowTop() const = 0;
    virtual void repaintWindow() = 0;
};

// The transfer box: the progress of the running transfer in five labels.
class TransferBox {
public:
    virtual ~TransferBox() = default;
    virtual void showBox() = 0;
    virtual void hideBox() = 0;
    virtual bool boxShown() const = 0;
    virtual void repaintBox() = 0;
    // At the run's end: the box's place is kept for the next run.
    virtual void keepPlace() {}
    // `label` is a TransferLabel; the text is CP1255.
    virtual void setLabel(int label, std::string_view text) = 0;
};

class EngineWindowKit {
public:
    virtual ~EngineWindowKit() = default;
    // The application object of a program that shows windows.
    virtual std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) = 0;
    virtual std::unique_ptr<EngineWindow> makeWindow(ScriptVantrel& frame) = 0;
    virtual std::unique_ptr<TransferBox> makeTransferBox() = 0;
    // `owner` may be null: an engine window not yet made.
    virtual std::unique_ptr<InfoWindow> makeInfoWindow(EngineWindow* owner, bool shown) = 0;
    virtual std::string editText(EngineWindow* owner, std::string_view text, const std::string& file) = 0;
    virtual std::optional<std::string> pickFolder(EngineWindow* owner, std::string_view title) = 0;
    virtual std::vector<std::string> pickFiles(EngineWindow* owner, std::string_view title, std::string_view filter,
                                               std::string_view folder) = 0;
    virtual std::optional<std::string> pickRemoteFolder(ftp::TKRNMFTP& connection, const std::string& title,
                                                        EngineWindow* owner) = 0;
    virtual std::vector<std::string> pickRemoteFiles(ftp::TKRNMFTP& connection, const std::string& title,
                                                     EngineWindow* owner) = 0;
    virtual void beep() = 0;
    // What the first window shown would otherwise wait for (the system's
    // fonts read), done while the run has time to spare; nothing is shown.
    virtual void prepareFonts() {}
};

// The kit of this program; null when it has none.
EngineWindowKit* engineWindowKit();
void setEngineWindowKit(EngineWindowKit* kit);

// The file name of the windows library, which lies beside the engine's
// real program file (links followed).
inline constexpr std::string_view kEngineWindowsLibrary = "varno-engine-windows.so";
// The name of the function the library offers: it sets the screen's message
// boxes and returns its kit.
inline constexpr const char* kEngineWindowsEntry = "varno_engine_windows";

// Loads the windows library, whose kit becomes the program's (true at once
// when the program has a kit already). False, with the reason in
// `error`, when it cannot be loaded; the run then goes on without windows.
bool loadEngineWindows(std::string& error);

// Whether a run of `script` can come to show a window, read before it starts:
// the application object is chosen once, before the first timer or socket,
// and a run that can show none starts without Qt's widgets, as a run with no
// display does. The script is read as the run will read it (its includes put
// in from `programDir`, its marked parts deciphered) and erring towards
// windows: a line whose command is a window's, or one that may log in (a
// denied log-in asks for the user or password), write the event log (a
// failure is told in a box), or show the transfer box; any such word anywhere
// in a line; a line whose command is made while it runs (from a variable or a
// function); an include named by a variable, or one that cannot be read.
// A window a run without windows reaches all the same takes its course as
// with no display: its text goes to the history.
bool ScriptMayShowWindows(const LineList& script, const std::string& programDir);

// Whether the windows library is loaded for a run of `script`: with a display
// on which someone can see them (not one where nobody answers and nothing is
// seen, VARNO_QUIET=1 on the offscreen or minimal platform), and only when the
// run may show one.
bool RunNeedsWindows(const LineList& script, const std::string& programDir);

}  // namespace varno::interp
