#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/windows/testing/wine_test_support.hpp"

namespace kestrelvane::platform::windows {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::standin_path;

// The default limit is a safety net: a child that hangs ends as TimedOut after a minute instead of
// stalling the tests.
ProcessRun capture(const std::vector<std::string>& args, std::chrono::milliseconds limit = 60s) {
  return run_process(standin_path(), args, ChildOutput::Capture, limit);
}

TEST(WindowsProcess, PassesEachArgumentAsOneThroughTheCommandLine) {
  // These are the hard cases of Windows quoting: an empty argument vanishes without quotes, and a
  // backslash at the end would escape a closing quote. The last argument holds characters of two,
  // three and four UTF-8 bytes; the longest takes two UTF-16 units.
  const std::vector<std::string> args = {"echo",        "wlan",   "",          "two words", "q\"uote",
                                         "back\\slash\\", "tab\there", "a\\\"b c", "C:\\my path\\",
                                         "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9F"};
  const ProcessRun run = capture(args);
  ASSERT_EQ(run.status, ProcessRun::Status::Exited) << run.error;
  std::string expected;
  // Starts at 1 because "echo" is the instruction itself. The brackets show the borders: "two
  // words" must give "[two words]", not "[two][words]", and an empty argument gives "[]".
  for (std::size_t i = 1; i < args.size(); ++i) expected += "[" + args[i] + "]";
  EXPECT_EQ(run.output, expected);
}

TEST(WindowsProcess, CapturesStandardOutputAndDrainsBothPipes) {
  // Far more than a pipe holds, on both streams: reading only one would
  // leave the child blocked on the other.
  const ProcessRun run = capture({"flood", "3000"});
  ASSERT_EQ(run.status, ProcessRun::Status::Exited) << run.error;
  // A code other than 0 still counts as Exited; judging it is left to the caller.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3000);
  // Standard error is read to its end but thrown away, as its reader has keep set to false.
  EXPECT_EQ(run.output.find("err"), std::string::npos);
}

TEST(WindowsProcess, ChildGetsAnEmptyStandardInputAndNoConsoleWindow) {
  // run_process closes its write end of the input pipe before the child starts, so the first read
  // meets the end at once.
  EXPECT_EQ(capture({"stdin"}).output, "read 0 bytes\n");
  EXPECT_EQ(capture({"console"}).output, "no console window\n");
}

TEST(WindowsProcess, ReportsExitCodesAndKeepsRawBytes) {
  EXPECT_EQ(run_process(standin_path(), {"exit", "0"}, ChildOutput::Inherit, 60s).exit_code, 0);
  EXPECT_EQ(run_process(standin_path(), {"exit", "7"}, ChildOutput::Inherit, 60s).exit_code, 7);
  const ProcessRun inherited = run_process(standin_path(), {"echo", "x"}, ChildOutput::Inherit, 60s);
  EXPECT_EQ(inherited.status, ProcessRun::Status::Exited);
  EXPECT_EQ(inherited.output, "") << "an inheriting run reads nothing";
  // Decoding is the caller's business: the runner keeps the bytes.
  EXPECT_EQ(capture({"bytes", "41FE0D0A42"}).output, "A\xFE\r\nB");
}

TEST(WindowsProcess, ProgramThatCannotStartGivesTheSystemsReason) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::filesystem::path program;
  };
  for (const Case& c : {Case{"missing program", dir / "missing.exe"}, Case{"missing folder", dir / "no" / "x.exe"}}) {
    const ProcessRun run = run_process(c.program, {}, ChildOutput::Capture, 60s);
    EXPECT_EQ(run.status, ProcessRun::Status::FailedToStart) << c.what;
    EXPECT_FALSE(run.error.empty()) << c.what;
    EXPECT_EQ(run.error.find("(error"), std::string::npos) << "a description, not a code: " << run.error;
  }
}

// A limit that the child outlives whatever it does, yet long enough for it to
// start its helper on a busy machine (Wine starts processes slowly).
constexpr auto CUT_OFF = 15s;

// Waits for the helper whose id the stand-in wrote; true once it has ended.
bool helper_ends(const std::filesystem::path& pid_file) {
  const std::string id = read_file(pid_file);
  if (id.empty()) {
    ADD_FAILURE() << "the stand-in had not started its helper when the run was cut off";
    return false;
  }
  // SYNCHRONIZE is the one right that waiting needs. OpenProcess gives null for an id that no
  // longer exists.
  HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id)));
  if (!helper) return true;  // already gone
  const bool ended = WaitForSingleObject(helper, 60'000) == WAIT_OBJECT_0;
  CloseHandle(helper);
  return ended;
}

// The child is created suspended and joins the job before it runs, so a helper it starts belongs
// to the job too and ends with it.
TEST(WindowsProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  testing::TempDir dir;
  const ProcessRun run = capture({"parent", (dir / "helper.pid").string()}, CUT_OFF);
  EXPECT_EQ(run.status, ProcessRun::Status::TimedOut);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(helper_ends(dir / "helper.pid")) << "a process of the cut-off run lived on";
}

// run_process waits for the process and both pipe readers together. A helper that keeps a write
// end open keeps a reader waiting, so the run lasts until the limit even though the child itself
// has ended.
TEST(WindowsProcess, ChildEndingWhileItsHelperHoldsThePipeIsCutOffAtTheLimit) {
  testing::TempDir dir;
  const ProcessRun run = capture({"holder", (dir / "helper.pid").string()}, CUT_OFF);
  EXPECT_EQ(run.status, ProcessRun::Status::TimedOut);
  EXPECT_TRUE(helper_ends(dir / "helper.pid"));
}

}  // namespace
}  // namespace kestrelvane::platform::windows
