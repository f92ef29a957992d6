// When libzip cannot be opened, ZIP and UNZIP fail with their error lines,
// write nothing, and the script goes on. A program of its own: the library
// is opened once per process, and here it must never have been.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestApp.h"
#include "platform/ZipLibrary.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;

TEST(NoZipLibrary, ZipAndUnzipFailAndTheRunGoesOn) {
    varno::platform::setZipLibraryName("libvarno-no-such-zip.so.4");
    varno::interp::testing::app();
    TempDir dir;
    dir.write("pay.dat", "payroll");
    dir.write("in.zip", "PK\x05\x06");
    HistoryLog log;
    log.setFileName(dir.file("VARNOFTP.History.txt").string());
    Interpreter interp{log};
    interp.setWords({dir.file("VARNOFTP").string(), {}});
    const std::string folder = dir.path().string();
    interp.ExecuteScript({
        "ZST",
        "LOCAL-CD \"" + folder + "\"",
        "PREPAREZIP out.zip",
        "ADDTOZIP pay.dat",
        "ZIP",
        "IF NOT success",
        "  LOG \"no zip\"",
        "ENDIF",
        "PREPAREZIP in.zip",
        "UNZIP \"" + dir.file("out").string() + "\"",
        "IF NOT success",
        "  LOG \"no unzip\"",
        "ENDIF",
        "LOG \"still running\"",
    });
    const std::string h = dir.read("VARNOFTP.History.txt");
    for (const char* expected : {
             "|---> Error: During ZIP: The zip library cannot be opened: libvarno-no-such-zip.so.4",
             "|no zip\r\n",
             "|---> Error: During UNZIP: The zip library cannot be opened: libvarno-no-such-zip.so.4",
             "|no unzip\r\n",
             "|still running\r\n",
         })
        EXPECT_NE(h.find(expected), std::string::npos) << expected << "\n" << h;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.zip")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}
