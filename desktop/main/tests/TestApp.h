/*
 * Gives each test a fresh desktop wired to recorders instead of the outside world. SetUp prepares
 * the application, clock, data folder and lock path, then makes the desktop. The desktop's hooks
 * append to members of the fixture, which a test reads after driving the desktop. Those hooks and
 * the window, dialogs and clock are reached by pointer, so the desktop has to go before the
 * fixture does.
 */
#pragma once
// The one application object of the desktop's test program, and a data
// folder with a desktop started on it under a fixed clock.

#include "desktop/main/Desktop.h"
#include "desktop/main/tests/RecordingWindow.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "tests/fixtures/TempDir.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace varno::desktop::testing {

inline QApplication& app() {
    // QApplication keeps references to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "desktop-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may go first at exit.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

inline std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        platform::setClock(&clock);
        std::filesystem::create_directories(dir.file("data"));
        // The lock lies in this test's own folder; the 1 replaces a value already in the
        // environment.
        setenv("VARNO_INSTANCE_LOCK", dir.file("instance.lock").c_str(), 1);
        desktop = makeDesktop();
    }
    void TearDown() override {
        // The desktop goes first: its hooks write to vectors declared after it, which member
        // destruction would otherwise remove before it.
        desktop.reset();
        platform::setClock(nullptr);
        unsetenv("VARNO_INSTANCE_LOCK");
    }

    std::unique_ptr<Desktop> makeDesktop() {
        auto d = std::make_unique<Desktop>();
        d->setWindow(&window);
        d->setDialogs(&dialogs);
        d->setProgramFolder(dir.file("program").string() + "/");
        d->hooks.loginName = [] { return std::string("clerk"); };
        // Starts nothing, records program and request joined by a blank, and reports success.
        d->hooks.startMailProgram = [this](const std::string& program, const std::string& request) {
            mailStarts.push_back(program + " " + request);
            return true;
        };
        d->hooks.openDocument = [this](const std::string& path) { opened.push_back(path); };
        // Captures the plain pointer because d itself is moved out on return. The action is copied
        // at the call, so later changes of the state don't alter the record.
        d->hooks.Perform_Ftp = [this, raw = d.get()] { engineRuns.push_back(raw->state.Engine_Action); };
        d->hooks.saveLists = [this] { ++listSaves; };
        d->hooks.loadLists = [this] { ++listLoads; };
        return d;
    }

    // Ends in a slash, so callers append a name directly.
    std::string data() const { return dir.file("data").string() + "/"; }
    std::string dataFile(const std::string& name) const { return (dir.path() / "data" / name).string(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir.file("data/" + name)); }
    std::string read(const std::string& name) const { return varno::fixtures::readOrEmpty(dir.file("data/" + name)); }
    void write(const std::string& name, const std::string& bytes) const { dir.write("data/" + name, bytes); }

    // The desktop as client `user` of plant 01234, on the data folder.
    void clientOnDataFolder(const std::string& user) {
        DesktopState& s = desktop->state;
        s.Varnodir = data();
        s.DLL_SubSystemPath = data();
        s.User = user;
        s.Mifal = "01234";
    }

    // A client's command line with every key; `extra` is appended.
    std::string clientLine(const std::string& user = "ABC0001", const std::string& extra = "") const {
        // Nothing separates the last value from extra, so extra must bring its own leading comma,
        // as in ",KEY=1".
        return "MIFAL=1234,USER=" + user + ",VARNODIR=" + data() + ",DISTRIB=D:\\GUI\\,HDR=ABC,HOST=ftp1.example," +
               "HOST2=ftp2.example,HAFAZA=5,TDIRUT=10,SISMA=415096" + extra;
    }

    // Declared first and so destroyed last, after the members below.
    fixtures::TempDir dir{"desk5-test"};
    platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0))};
    platform::ScriptedDialogService dialogs;
    RecordingWindow window;
    std::unique_ptr<Desktop> desktop;
    std::vector<std::string> mailStarts;
    std::vector<std::string> opened;
    std::vector<std::string> engineRuns;
    int listSaves = 0;
    int listLoads = 0;
};

} // namespace varno::desktop::testing
