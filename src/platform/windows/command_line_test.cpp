/*
 * Pins the exact text produced for single arguments and for whole command lines, without starting
 * a process.
 */
#include "platform/windows/command_line.hpp"

#include <gtest/gtest.h>

namespace kestrelvane::platform::windows {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentForTheRuntimesSplitting) {
  struct Case {
    std::string argument, quoted;
  } cases[] = {
      {"", R"("")"},
      {"wlan", R"(wlan)"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(C:\path\)", R"(C:\path\)"},                  // unquoted: trailing backslash stays single
      {R"(C:\my path\)", R"("C:\my path\\")"},         // before the closing quote: doubled
      {R"(C:\my path\\)", R"("C:\my path\\\\")"},
      {R"(a\"b)", R"(a\\\"b)"},                        // backslash before a quote: doubled, quote escaped
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(a\b\\c)", R"(a\b\\c)"},                      // backslashes elsewhere unchanged
      {"filename=C:\\Users\\Ana Lopes\\AppData\\Local\\Temp\\kestrelvane-wlan-42.xml",
       "\"filename=C:\\Users\\Ana Lopes\\AppData\\Local\\Temp\\kestrelvane-wlan-42.xml\""},
      {"name=Caf\xC3\xA9", "name=Caf\xC3\xA9"},
      {"line\nbreak", "line\nbreak"},                  // only space and tab call for quotes
  };
  for (const Case& c : cases) {
    // A fresh string for each case, because the function appends to whatever the line already
    // holds.
    std::string line;
    append_quoted_argument(line, c.argument);
    EXPECT_EQ(line, c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, ProgramInQuotesThenTheArguments) {
  // The last argument is empty and must still appear as a pair of quotes, so that the program
  // receives four arguments, not three.
  EXPECT_EQ(build_command_line(R"(C:\Windows\System32\netsh.exe)", {"wlan", "connect", "name=Lab Net", ""}),
            R"("C:\Windows\System32\netsh.exe" wlan connect "name=Lab Net" "")");
  // Without arguments there is no trailing space.
  EXPECT_EQ(build_command_line(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
  // A quote in the program path refuses the whole line, whatever the arguments are.
  EXPECT_EQ(build_command_line(R"(C:\bad"name.exe)", {"x"}), std::nullopt);
}

}  // namespace
}  // namespace kestrelvane::platform::windows
