// The screen's line keeping: an error report never continues an open question line.
#include "common/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "common/memory_platform.h"

namespace convrt {
namespace {

TEST(Screen, ErrorEndsAnOpenQuestionLineFirst) {
  struct Case {
    const char* what;
    bool echo;          // the console echoes typed input
    const char* typed;  // nullptr: no question asked
    const char* screen;
  };
  const Case cases[] = {
      {"answer from a pipe", false, "x\n", "Q? \n"},
      {"answer typed at a terminal", true, "x\n", "Q? "},  // the operator's Enter ended it
      {"console input ended at a pipe", false, "", "Q? \n"},
      {"console input ended at a terminal", true, "", "Q? \n"},  // no Enter was echoed
      {"no question open", false, nullptr, "done\n"},
  };
  for (const Case& c : cases) {
    MemoryConsole console(c.typed ? c.typed : "");
    console.echo = c.echo;
    Screen screen(console);
    if (c.typed) {
      screen.prompt("Q? ");
      std::string answer;
      screen.read_line(answer);
    } else {
      screen.show_line("done");
    }
    screen.error("convrt: it failed");
    EXPECT_EQ(console.screen, c.screen) << c.what;
    EXPECT_EQ(console.errors, "convrt: it failed\n") << c.what;
    // The line is ended once: a message after the error starts right away.
    screen.message("next");
    EXPECT_EQ(console.screen, std::string(c.screen) + "next\n") << c.what;
  }
}

}  // namespace
}  // namespace convrt
