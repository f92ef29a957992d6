#pragma once
// A desktop on a data folder for the settings and maintenance tests, with a
// stand-in for the mail program's behaviour: when a mail program is started,
// the test decides what it leaves (history, flag) through `mailProgram`.

#include "desktop/main/tests/TestApp.h"

#include "desktop/settings/MailRunner.h"

#include <QThread>

#include <functional>

namespace varno::desktop::testing {

class AppFixture : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        clientOnDataFolder("ABC0001");
        std::filesystem::create_directories(dir.file("data/FTP/HISTORY"));
        desktop->hooks.startMailProgram = [this](const std::string& program, const std::string& request) {
            mailStarts.push_back(program + " " + request);
            requestsSeen.push_back(read("EMAILFTP.TMP"));
            if (mailProgram)
                mailProgram(request);
            return true;
        };
    }

    // The mail program as BRUNMAIL.EXE behaves when the mail goes out.
    void mailGoesOut() {
        mailProgram = [this](const std::string&) {
            write("BRUNMAIL.History.txt", std::string(120, '-') + "\r\n|---> Email with subject \"x\" sent\r\n");
            std::filesystem::remove(dataFile("EMAILFTP.FLG"));
        };
    }
    void mailSettings(const std::string& recipients) {
        write("EMAILFTP.DAT", "EXTENSION     .XLS\r\nEmailServer   mail.example\r\n" + recipients +
                                  "EmailSender   ftp@client.example\r\nEmailSubject  Varno\r\nEmailText     body\r\nEnd\r\n");
        write("BRUNMAIL.EXE", std::string(1000, 'x'));
    }
    // Lets the runner look at the flag until it is done (the clock moved by
    // `stepMs` each time).
    void runMails(int stepMs = 1000, int rounds = 200) {
        auto& runner = mailRunner(*desktop);
        for (int i = 0; i < rounds && runner.busy(); ++i) {
            clock.advance(stepMs);
            runner.poll();
        }
    }

    std::function<void(const std::string& request)> mailProgram;
    std::vector<std::string> requestsSeen;
};

}  // namespace varno::desktop::testing
