// The queue of what the program tells a person: shown only while the person
// is free, each item once, in the order posted; in the quiet modes logged
// with its default answer; an answer goes where the item says.

#include "desktop/main/TellQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varno::desktop::testing {
namespace {

using platform::DialogAnswer;
using platform::DialogButtons;

class TellQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.quiet = [this] { return quiet; };
        queue.personFree = [this] { return free; };
        queue.showBox = [this](const Tell& item) -> std::optional<DialogAnswer> {
            shown.push_back(item.title);
            if (!display) return std::nullopt;
            return boxAnswer;
        };
        queue.log = [this](std::string_view line) { logged.emplace_back(line); };
        queue.wake = [this] { ++wakes; };
    }

    static Tell box(const char* title, const char* text, DialogButtons buttons = DialogButtons::Ok,
                    std::vector<int>* answers = nullptr) {
        Tell item;
        item.title = title;
        item.text = text;
        item.buttons = buttons;
        if (answers) item.answered = [answers](int answer) { answers->push_back(answer); };
        return item;
    }

    TellQueue queue;
    bool quiet = false;
    bool free = true;
    bool display = true;
    DialogAnswer boxAnswer = DialogAnswer::Yes;
    std::vector<std::string> shown;
    std::vector<std::string> logged;
    int wakes = 0;
};

// Posting never shows a box inside the logic's call: it wakes the window,
// whose drain (from its event loop) tells a free person.
TEST_F(TellQueueTest, APostOnlyWakesTheWindowWhoseDrainTellsAFreePerson) {
    std::vector<int> answers;
    queue.post(box("Q", "files arrived", DialogButtons::YesNo, &answers));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(queue.waiting(), 1u);
    queue.drain();
    EXPECT_EQ(shown, std::vector<std::string>{"Q"});
    EXPECT_EQ(answers, std::vector<int>{static_cast<int>(DialogAnswer::Yes)});
    EXPECT_EQ(queue.waiting(), 0u);
    ASSERT_EQ(queue.told().size(), 1u);
    EXPECT_TRUE(queue.told()[0].shown);
    EXPECT_TRUE(logged.empty());
}

// The quiet modes and a display that cannot show: into the log at once, with
// the question's default answer ("no"), a box's "OK", a form's 0.
TEST_F(TellQueueTest, WhereNobodyAnswersTheDefaultAnswerIsTaken) {
    struct Case {
        const char* how;
        bool quiet, display, free;
    };
    for (const Case& c : {Case{"quiet mode", true, true, true}, Case{"quiet mode, person busy", true, true, false},
                          Case{"no display", false, false, true}}) {
        SCOPED_TRACE(c.how);
        quiet = c.quiet;
        display = c.display;
        free = c.free;
        logged.clear();
        shown.clear();
        std::vector<int> answers;
        queue.post(box("Question", "line one\r\nline two", DialogButtons::YesNo, &answers));
        queue.post(box("Box", "told", DialogButtons::Ok, &answers));
        Tell form = box("Form", "asks", DialogButtons::Ok, &answers);
        form.form = "NoSuchForm";  // nobody gave the queue its way to show it
        queue.post(std::move(form));
        if (!c.quiet) queue.drain();  // a display that cannot show is found by the drain
        EXPECT_EQ(answers, (std::vector<int>{static_cast<int>(DialogAnswer::No), static_cast<int>(DialogAnswer::Ok), 0}));
        EXPECT_EQ(logged, (std::vector<std::string>{"Message not shown: Question: line one  line two",
                                                    "Message not shown: Box: told", "Message not shown: Form: asks"}));
        if (c.quiet) {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(queue.waiting(), 0u);
        EXPECT_FALSE(queue.told().back().shown);
    }
}

// While a dialog of the person's is open nothing is shown; once free, each
// item comes once, in the order posted, however often it was posted.
TEST_F(TellQueueTest, NothingIsShownWhileThePersonsDialogIsOpenAndEachItemIsToldOnce) {
    free = false;
    std::vector<int> answers;
    queue.post(box("A", "first", DialogButtons::YesNo, &answers));
    queue.post(box("B", "second"));
    queue.post(box("A", "first", DialogButtons::YesNo, &answers));  // waits already
    queue.post(box("A", "other text"));
    queue.drain();  // the window drains while the person is still busy: nothing
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(queue.waiting(), 3u);
    free = true;
    queue.drain();
    EXPECT_EQ(shown, (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(answers, std::vector<int>{static_cast<int>(DialogAnswer::Yes)});
    queue.drain();
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(queue.told().size(), 3u);
}

// An answer that posts again, or a box shown while another is up: told after
// the one shown, never inside it.
TEST_F(TellQueueTest, WhatIsPostedWhileABoxIsUpComesAfterIt) {
    std::vector<std::string> order;
    queue.showBox = [&](const Tell& item) -> std::optional<DialogAnswer> {
        order.push_back("open " + item.title);
        if (item.title == "A") queue.post(box("B", "during A"));
        order.push_back("close " + item.title);
        return DialogAnswer::Ok;
    };
    Tell a = box("A", "first");
    a.answered = [&](int) {
        order.push_back("answer A");
        queue.post(box("C", "from the answer"));
    };
    queue.post(std::move(a));
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"open A", "close A", "answer A", "open B", "close B", "open C",
                                               "close C"}));
    EXPECT_EQ(queue.waiting(), 0u);
}

// A form of the program's own shows through the way its part gave; its answer
// is the form's number, and nullopt (no display) takes 0 and is logged.
TEST_F(TellQueueTest, AFormShowsThroughItsOwnWay) {
    std::optional<int> formAnswer = 2;
    int asked = 0;
    queue.setForm("MsgFrm", [&](const Tell&) {
        ++asked;
        return formAnswer;
    });
    std::vector<int> answers;
    Tell form = box("Waiting", "files wait", DialogButtons::Ok, &answers);
    form.form = "MsgFrm";
    queue.post(form);
    queue.drain();
    formAnswer.reset();
    queue.post(form);
    queue.drain();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(shown.empty());  // never as a box
    EXPECT_EQ(answers, (std::vector<int>{2, 0}));
    EXPECT_EQ(logged, std::vector<std::string>{"Message not shown: Waiting: files wait"});
}

}  // namespace
}  // namespace varno::desktop::testing
