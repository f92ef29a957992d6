// BrnMail2: hands one mail request to the desktop's mail client.
//   BrnMail2 <request path>[,HEBREW][,PASTERTF]
#include "mail/helpers/brnmail2/BrnMail2.h"
#include "mail/request/MailRequest.h"
#include "platform/Cp1255.h"

#include <QCoreApplication>

#include <cstdio>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Payroll files, lists, logs and folders are the user's own.
    ::umask(027);
    QCoreApplication app(argc, argv);
    const std::string argument = varno::mail::argumentLine(argc, argv);
    varno::mail::EmlOutboxDriver driver;
    const auto result = varno::mail::runBrnMail2(argument, driver);
    if (!result.sent) {
        std::fprintf(stderr, "BrnMail2: Failed: %s\n", varno::platform::cp1255ToUtf8(result.reason).c_str());
        return 1;
    }
    return 0;
}
