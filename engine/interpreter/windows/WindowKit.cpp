/*
 * Supplies the Qt side of the engine's window interface: WidgetKit makes the application object
 * and the windows, and forwards requests to edit or pick something to the dialog functions. The
 * engine deals in EngineWindow pointers, which widgetOf turns into the QWidget a dialog needs as
 * its owner. useEngineWindows installs the one kit, and varno_engine_windows at the end does the
 * same for a program that loads this library at run time. makeApplication has to come before the
 * calls that create widgets.
 */
#include "engine/interpreter/windows/WindowKit.h"

#include <QApplication>
#include <QFontMetrics>

#include "engine/ftp/views/RemotePickDialogs.h"
#include "engine/interpreter/EngineWindows.h"
#include "engine/interpreter/windows/EngineDialogs.h"
#include "engine/interpreter/windows/MessageForm.h"
#include "engine/interpreter/windows/ScriptVantrelWindow.h"
#include "engine/interpreter/windows/TransferDialog.h"
#include "platform/screen/ScreenDialogs.h"

namespace varno::interp {

namespace {

// A cast across two unrelated bases: ScriptVantrelWindow is both a QWidget and an EngineWindow.
// Null stays null, and an engine window that is no widget gives null too.
QWidget* widgetOf(EngineWindow* window) { return dynamic_cast<QWidget*>(window); }

class WidgetKit final : public EngineWindowKit {
public:
    // QApplication keeps referring to argc and argv, so both must live as long as the object
    // returned.
    std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) override {
        auto app = std::make_unique<QApplication>(argc, argv);
        // Otherwise Qt would end the event loop when the last window is closed, although the run
        // itself decides when the program ends.
        QApplication::setQuitOnLastWindowClosed(false);
        return app;
    }
    std::unique_ptr<EngineWindow> makeWindow(ScriptVantrel& frame) override {
        return std::make_unique<ScriptVantrelWindow>(frame);
    }
    std::unique_ptr<TransferBox> makeTransferBox() override { return std::make_unique<TransferDialog>(); }
    std::unique_ptr<InfoWindow> makeInfoWindow(EngineWindow* owner, bool shown) override {
        return std::make_unique<MessageForm>(widgetOf(owner), shown);
    }
    std::string editText(EngineWindow* owner, std::string_view text, const std::string& file) override {
        return EditTextModal(widgetOf(owner), text, file);
    }
    std::optional<std::string> pickFolder(EngineWindow* owner, std::string_view title) override {
        return PickLocalFolder(widgetOf(owner), title);
    }
    std::vector<std::string> pickFiles(EngineWindow* owner, std::string_view title, std::string_view filter,
                                       std::string_view folder) override {
        return PickLocalFiles(widgetOf(owner), title, filter, folder);
    }
    std::optional<std::string> pickRemoteFolder(ftp::TKRNMFTP& connection, const std::string& title,
                                                EngineWindow* owner) override {
        std::string folder;
        // A false return becomes nullopt, which keeps "nothing chosen" apart from a folder that
        // was chosen.
        if (!ftp::SelectRemoteDir(connection, title, folder, widgetOf(owner))) return std::nullopt;
        return folder;
    }
    std::vector<std::string> pickRemoteFiles(ftp::TKRNMFTP& connection, const std::string& title,
                                             EngineWindow* owner) override {
        std::vector<std::string> files;
        // The list is the only answer: if the dialog puts nothing in it, the caller gets an empty
        // list and no separate sign of a cancel.
        ftp::SelectRemoteFiles(connection, title, "", files, widgetOf(owner));
        return files;
    }
    void beep() override {
        // The cast fails when there is no application object or only a QCoreApplication; the beep
        // is then left out.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
    }
    void prepareFonts() override {
        // The first measure of a text reads the system's whole font set.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) (void)QFontMetrics(QApplication::font()).height();
    }
};

}  // namespace

EngineWindowKit& useEngineWindows() {
    // setEngineWindowKit is given a bare pointer, so the kit must outlast this call. Being static,
    // it is also the same object however often this is called.
    static WidgetKit kit;
    platform::useScreenDialogs();
    setEngineWindowKit(&kit);
    return kit;
}

}  // namespace varno::interp

// What the engine looks up after loading this library.
extern "C" __attribute__((visibility("default"))) varno::interp::EngineWindowKit* varno_engine_windows() {
    // C linkage keeps the name plain, so it can be looked up as a string, and the visibility
    // attribute keeps it exported. The caller must not delete the kit, which lives inside the
    // library.
    return &varno::interp::useEngineWindows();
}
