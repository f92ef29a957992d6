// Whether a display answers: a live virtual display does; one named but
// served by nobody, an empty DISPLAY and a name that is no display's do not,
// each with its reason; and a program about to make its windows is turned to
// the offscreen platform instead of ending inside the windows library.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/Display.h"
#include "tests/fixtures/VirtualDisplay.h"

using namespace varno::platform;

namespace {

// Sets the display variables for one case and gives the old values back.
class DisplayEnvironment {
public:
    DisplayEnvironment() {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const char* v = std::getenv(name);
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~DisplayEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

std::string platformChosen() {
    const char* v = std::getenv("QT_QPA_PLATFORM");
    return v ? v : "(unset)";
}

}  // namespace

TEST(Display, OnlyADisplayThatAnswersIsOne) {
    varno::fixtures::VirtualDisplay live;
    const struct {
        const char* name;
        std::string display;   // "" with `set` true: an empty DISPLAY
        bool set;
        bool answers;
        const char* why;       // the start of the reason
    } cases[] = {
        {"a live virtual display", live.name().toStdString(), true, true, ""},
        {"a display nobody serves", ":4711", true, false, "the display \":4711\" does not answer"},
        {"an empty DISPLAY", "", true, false, "no display is named"},
        {"no DISPLAY at all", "", false, false, "no display is named"},
        {"no display's name", "nothing-here", true, false, "the display \"nothing-here\" is not a display's name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answers && c.display.empty()) {
            std::printf("skipped: no virtual display here (%s)\n", live.failure().toStdString().c_str());
            continue;
        }
        DisplayEnvironment environment;
        if (c.set) ::setenv("DISPLAY", c.display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        DisplayAnswer answer = askDisplay();
        // A virtual display on a busy machine can be slow to answer: a live
        // display is one that answers within a few asks.
        for (int i = 0; c.answers && !answer.answers && i < 5; ++i) {
            ::usleep(200 * 1000);
            answer = askDisplay();
        }
        EXPECT_EQ(answer.answers, c.answers) << answer.why;
        EXPECT_EQ(answer.why.rfind(c.why, 0), 0u) << answer.why;
        // Before the windows: the program that would draw on it draws off
        // screen instead. (A live one is asked only once, above.)
        if (c.answers) continue;
        const std::string told = offscreenUnlessDisplayAnswers();
        EXPECT_EQ(told.empty(), c.answers) << told;
        EXPECT_EQ(platformChosen(), c.answers ? "xcb" : "offscreen");
    }
    // A platform that draws nowhere asks no display.
    DisplayEnvironment environment;
    ::setenv("DISPLAY", ":4711", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(offscreenUnlessDisplayAnswers(), "");
}
