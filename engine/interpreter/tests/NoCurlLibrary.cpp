// When libcurl cannot be opened, the HTTP and mail commands fail with their
// error lines and the script goes on. A program of its own: the library is
// opened once per process, and here it must never have been.

#include <gtest/gtest.h>

#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestApp.h"
#include "platform/CurlLibrary.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;

TEST(NoCurlLibrary, HttpAndMailFailAndTheRunGoesOn) {
    varno::platform::setCurlLibraryName("libvarno-no-such-curl.so.4");
    varno::interp::testing::app();
    TempDir dir;
    HistoryLog log;
    log.setFileName(dir.file("VARNOFTP.History.txt").string());
    Interpreter interp{log};
    interp.setWords({dir.file("VARNOFTP").string(), {}});
    interp.ExecuteScript({
        "ZST",
        "HTTPGET 127.0.0.1:9/page.html",
        "IF NOT success",
        "  LOG \"no page\"",
        "ENDIF",
        "LET EmailServer = 127.0.0.1",
        "LET EmailSender = payroll@plant.example",
        "ADDRECIPIENT bureau@varno.example",
        "SENDEMAIL",
        "IF NOT success",
        "  LOG \"no mail\"",
        "ENDIF",
        "LOG \"still running\"",
    });
    const std::string h = dir.read("VARNOFTP.History.txt");
    for (const char* expected : {
             "|---> Error: The HTTP client cannot be started: libvarno-no-such-curl.so.4",
             "|no page\r\n",
             "|Error message: The mail client cannot be started: libvarno-no-such-curl.so.4",
             "|no mail\r\n",
             "|still running\r\n",
         })
        EXPECT_NE(h.find(expected), std::string::npos) << expected << "\n" << h;
}
