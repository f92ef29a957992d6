// The engine's answer lines: the outcome is the engine's own word after the
// request record, never "!DONE" found elsewhere in the line.

#include <gtest/gtest.h>

#include "desktop/main/EngineAnswer.h"
#include "tests/fixtures/TempDir.h"

namespace varno::desktop {
namespace {

using fixtures::TempDir;

// Each row hands parseEngineResult just the text that follows a record, so no record matching is
// involved here. The kind comes from the first word that starts with "!": Done and Failed for
// their exact capitals, Other for a different word in that place, None when what stands there is
// not a word of the engine's. None rows expect word and note empty as well.
TEST(EngineAnswer, TheEnginesWordAfterTheRecord) {
    const struct {
        const char* result;  // the text after the record
        AnswerWord kind;
        // The word may hold blanks and runs up to " - ": "!NOT INSTALLED - NO HASH FILE" gives
        // "!NOT INSTALLED" here and "NO HASH FILE" as the note.
        const char* word;
        // The first " - " splits word from note, so a second one stays inside the note, as in
        // "FILECOPY FAILED - PROBABLY DISK FULL".
        const char* note;
    } cases[] = {
        {" !DONE", AnswerWord::Done, "!DONE", ""},
        {" !DONE - NOT RENAMED", AnswerWord::Done, "!DONE", "NOT RENAMED"},
        {" !FAILED", AnswerWord::Failed, "!FAILED", ""},
        {" !FAILED - FILECOPY FAILED - PROBABLY DISK FULL", AnswerWord::Failed, "!FAILED",
         "FILECOPY FAILED - PROBABLY DISK FULL"},
        {" B:1234 !DONE", AnswerWord::Done, "!DONE", ""},
        {" D:14-12-26 T:10-00 !ALLREADY UPDATED", AnswerWord::Other, "!ALLREADY UPDATED", ""},
        {" D:14-12-26 T:10-00 !NOT INSTALLED - NO HASH FILE", AnswerWord::Other, "!NOT INSTALLED", "NO HASH FILE"},
        {"  !DONE   ", AnswerWord::Done, "!DONE", ""},
        // Not the engine's word.
        {"", AnswerWord::None, "", ""},
        {" DONE", AnswerWord::None, "", ""},
        {" !DONE1", AnswerWord::None, "", ""},
        {" !done", AnswerWord::None, "", ""},
        {" x !DONE", AnswerWord::None, "", ""},
        {" !FAILED - bad !ID=13 !DONE", AnswerWord::None, "", ""},
        {" B:1!DONE", AnswerWord::None, "", ""},
        {" B:", AnswerWord::None, "", ""},
        {" !", AnswerWord::None, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const EngineResult r = parseEngineResult(c.result);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.word, c.word);
        EXPECT_EQ(r.note, c.note);
    }
}

TEST(EngineAnswer, OnlyLinesThatAnswerARecordOfTheRunCount) {
    RequestRecords records;
    records.add("AB12 GUI");
    records.add("F.PCF M:1 !ID=3 !FILENAME=/x/F");
    // A line for this record also begins with the shorter one. Matched against that, " G !FAILED"
    // would be left over, which is no engine's word, so the longer record has to win.
    records.add("F.PCF M:1 !ID=3 !FILENAME=/x/F G");  // a longer record with the same head
    const struct {
        const char* line;
        const char* record;  // "" = the line answers none
        AnswerWord kind;
    } cases[] = {
        {"AB12 GUI D:14-12-26 T:10-00 !DONE", "AB12 GUI", AnswerWord::Done},
        {"AB12 GUI D:14-12-26 T:10-00 !FAILED - HASH MISMATCH", "AB12 GUI", AnswerWord::Failed},
        {"AB!DONE1 GUI D:14-12-26 T:10-00 !FAILED - HASH MISMATCH", "", AnswerWord::None},
        {"AB12 GUIX !DONE", "", AnswerWord::None},
        {"F.PCF M:1 !ID=3 !FILENAME=/x/F G !FAILED", "F.PCF M:1 !ID=3 !FILENAME=/x/F G", AnswerWord::Failed},
        {"F.PCF M:1 !ID=3 !FILENAME=/x/F !DONE\r", "F.PCF M:1 !ID=3 !FILENAME=/x/F", AnswerWord::Done},
        {"F.PCF M:1 !ID=3 !FILENAME=/x/F", "", AnswerWord::None},
        {"F.PCF M:1 !ID=3 !FILEN", "", AnswerWord::None},
        {"", "", AnswerWord::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto a = matchAnswerLine(c.line, records);
        // An empty record text stands for "no answer expected", so its first character decides.
        // The ASSERT keeps a wrong match from being looked into further.
        ASSERT_EQ(a.has_value(), *c.record != 0);
        if (!a) continue;
        EXPECT_EQ(a->record, c.record);
        EXPECT_EQ(a->result.kind, c.kind);
    }
}

// A damaged file: noise is counted once, an endless line does not hold the
// reading up, and a stop is honoured between lines.
TEST(EngineAnswer, AFileOfNoiseIsSkippedAndAStopHonoured) {
    TempDir dir("varno-answers");
    dir.write("PUTFILES.DAT", "A.PCF !ID=1 !FILENAME=/s/A\r\nB.PCF !ID=2 !FILENAME=/s/B\r\nEND                   \r\nC.PCF x\r\n");
    const RequestRecords records = requestRecordsOf(dir.file("PUTFILES.DAT").string());
    // The blank-padded END line closes the list, so C.PCF after it is not a record and two remain.
    EXPECT_EQ(records.size(), 2u);
    std::string bytes = "A.PCF !ID=1 !FILENAME=/s/A !DONE\r\n";
    for (int i = 0; i < 5000; ++i) bytes += "noise " + std::to_string(i) + " !DONE\r\n";
    bytes += std::string(100000, 'x') + " !DONE\n";
    bytes += "B.PCF !ID=2 !FILENAME=/s/B !FAILED - 550\n";
    // The last line has no line end and is still read. Its record stood after END, so it counts as
    // noise.
    bytes += "C.PCF x !DONE";
    dir.write("ANSWERO.DAT", bytes);
    const AnswerFileRead read = readAnswerFile(dir.file("ANSWERO.DAT").string(), records);
    EXPECT_TRUE(read.found);
    ASSERT_EQ(read.answers.size(), 2u);
    EXPECT_TRUE(read.answers[0].done());
    EXPECT_TRUE(read.answers[1].failed());
    EXPECT_EQ(read.answers[1].result.note, "550");
    // 5000 noise lines, the line of 100000 x's and the C.PCF line make 5002.
    EXPECT_EQ(read.skipped, 5002);
    EXPECT_EQ(read.firstSkipped, "noise 0 !DONE");
    EXPECT_FALSE(read.stopped);

    int asked = 0;
    // The callback says stop at its eleventh call. The count staying at 11 shows that it is not
    // asked again afterwards, and the answer read from the first line is kept.
    const AnswerFileRead stopped = readAnswerFile(dir.file("ANSWERO.DAT").string(), records, [&asked] {
        return ++asked > 10;
    });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(asked, 11);
    EXPECT_EQ(stopped.answers.size(), 1u);

    // A missing file is reported through found, not as an empty set of answers.
    EXPECT_FALSE(readAnswerFile(dir.file("MISSING.DAT").string(), records).found);
}

}  // namespace
}  // namespace varno::desktop
