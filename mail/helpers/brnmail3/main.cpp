// BrnMail3: sends one mail request through the SMTP mail class.
//   BrnMail3 <request path>
// Installed under the name BRUNMAIL.EXE it serves the desktop's alert mails.
#include "mail/helpers/brnmail3/BrnMail3.h"
#include "mail/request/MailRequest.h"
#include "platform/Cp1255.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Payroll files, lists, logs and folders are the user's own.
    ::umask(027);
    QCoreApplication app(argc, argv);
    const std::string argument = varno::mail::argumentLine(argc, argv);
    varno::mail::BrnMail3Options options;
    options.brunmailMode = varno::mail::isBrunmailName(argc > 0 ? argv[0] : "");
    options.showMessage = [](const std::string& title, const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), varno::platform::cp1255ToUtf8(text).c_str());
    };
    int code = 0;
    QTimer::singleShot(0, &app, [&] {
        const auto result = varno::mail::runBrnMail3(argument, options);
        if (result.answer == "Failed") {
            std::fprintf(stderr, "BrnMail3: Failed: %s\n", varno::platform::cp1255ToUtf8(result.reason).c_str());
            code = 1;
        }
        app.quit();
    });
    app.exec();
    return code;
}
