#pragma once
// A desktop set up for automatic sending on a data folder and three sending
// folders, under the fixed clock. The outgoing road's routines are recorded:
// the add-file routine lists the file at the top of VsOut as the road does.

#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/tests/TestApp.h"
#include "desktop/outgoing/AutomaticSending.h"
#include "platform/TextFile.h"

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {

class AutomaticFixture : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        DesktopState& s = desktop->state;
        s.Varnodir = data();
        s.User = "ABC0001";
        s.Hdr = "ABC";
        s.SHITAT_SHIGUR = 2;
        s.Chk_Shigur_Interval = 10;
        s.Tovarno = folder("to");
        layoutVsOut(s.VsOut, false);
        side = new EngineSide(*desktop);
        side->hooks.Get_Logs = [this] { ++serverChecks; };
        side->hooks.Set_Sas70_Mode = [this](const char* mode) { sas70Modes.push_back(mode); };
        desktop->hooks.loadSendFilter = [this] { return masks; };
        desktop->routines.Hosafat_Kovets_Le_Reshima_Leshigur = [this] { addRow(); };
        desktop->routines.CMD_SEND_ALL_Click = [this] {
            sendAlls.push_back(desktop->state.Automatic_Run);
            if (onSendAll) onSendAll();
        };
        desktop->routines.Attendance_File_Name = [this](const std::string& path) {
            attendanceAsked.push_back(path);
            return attendanceName;
        };
        sending = new AutomaticSending(*desktop);
        sending->oneMinuteMs = 1;
        sending->scan().sizeReadingMs = 1;
    }

    // A sending folder of the test ("to", "to2", ...), created, as the settings give it.
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(dir.file(name));
        return dir.file(name).string() + "/";
    }
    // A file written a minute ago, so that it counts as settled.
    void put(const std::string& name, const std::string& bytes) {
        const auto path = dir.write(name, bytes);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    bool has(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }

    void addRow() {
        DesktopState& s = desktop->state;
        addedFiles.push_back(s.Fl);
        addedNames.push_back(s.File_Name_For_Varno);
        Grid& g = s.VsOut;
        const int r = g.addRow({});
        for (int row = r; row > 1; --row)
            for (int c = 0; c < g.cols(); ++c) g.setText(row, c, g.text(row - 1, c));
        for (int c = 0; c < g.cols(); ++c) g.setText(1, c, "");
        g.setText(1, OutCol::Source, s.Fl);
        g.setText(1, OutCol::BureauName, s.File_Name_For_Varno);
    }

    // One tick, and the event loop until it has ended (its waits are 1 ms).
    void tick() {
        sending->Timer_Check_Shigur_Timer();
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(10));
        while (sending->tickRunning() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(sending->tickRunning());
    }

    std::string events() const { return read("FTPEVENT.LOG"); }
    bool hasEvent(const std::string& code, const std::string& text = "") const {
        for (const std::string& line : platform::splitLines(events()))
            if (line.find(" " + code + " ") != std::string::npos && line.find(text) != std::string::npos) return true;
        return false;
    }
    int countEvents(const std::string& code) const {
        int n = 0;
        for (const std::string& line : platform::splitLines(events()))
            if (line.find(" " + code + " ") != std::string::npos) ++n;
        return n;
    }

    EngineSide* side = nullptr;
    AutomaticSending* sending = nullptr;
    std::vector<std::string> masks;
    std::vector<std::string> addedFiles;
    std::vector<std::string> addedNames;
    std::vector<int> sendAlls;
    std::function<void()> onSendAll;
    std::vector<std::string> attendanceAsked;
    std::string attendanceName = "ABCN1A01";
    std::vector<std::string> sas70Modes;
    int serverChecks = 0;
};

}  // namespace varno::desktop::testing
