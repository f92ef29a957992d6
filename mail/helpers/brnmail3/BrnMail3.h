#pragma once
// BrnMail3: sends the mail a request file describes through the mail object
// created by its name ("Postvaline.clsSendMail"), answers in the answer file
// beside the request ("Done", "Done_Without_CC" or "Failed" with the reason
// on a second line) and deletes the request's flag file last.
//
// Started under the name BRUNMAIL (the desktop's outside mail program), it
// keeps every recipient line, sends the attachments that exist and writes
// the history BRUNMAIL.History.txt beside the request, whose line
// "|---> Email with subject" tells the desktop that the mail went out.

#include "mail/smtp/MailObject.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varno::mail {

struct BrnMail3Options {
    bool brunmailMode = false;
    std::function<std::unique_ptr<MailObject>(std::string_view progId, CreateError& error)> createObject =
        createMailObject;
    // A message for the user (title, text); nobody waits for it here.
    std::function<void(const std::string& title, const std::string& text)> showMessage;
};

struct BrnMail3Result {
    std::string answer; // "Done", "Done_Without_CC" or "Failed"
    std::string reason; // why it failed, "" otherwise
    std::string answerPath;
    std::string flagPath;
};

// The whole run for one request; never throws.
BrnMail3Result runBrnMail3(const std::string& argument, const BrnMail3Options& options);

// True when the program was started under the name BRUNMAIL (any case, any extension).
bool isBrunmailName(std::string_view argv0);

inline constexpr std::string_view kHistoryName = "BRUNMAIL.History.txt";

} // namespace varno::mail
