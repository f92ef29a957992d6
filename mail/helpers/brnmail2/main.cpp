// BrnMail2: hands one mail request to the desktop's mail client.
//   BrnMail2 <request path>[,HEBREW][,PASTERTF]
#include "mail/helpers/brnmail2/BrnMail2.h"
#include "platform/Cp1255.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string argument;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            argument += ' ';
        argument += varno::platform::utf8ToCp1255(argv[i]);
    }
    varno::mail::EmlOutboxDriver driver;
    const auto result = varno::mail::runBrnMail2(argument, driver);
    if (!result.sent) {
        std::fprintf(stderr, "BrnMail2: Failed: %s\n", varno::platform::cp1255ToUtf8(result.reason).c_str());
        return 1;
    }
    return 0;
}
