#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/scratch_dir.hpp"

namespace kestrelvane::platform {
namespace {

using ::testing::ElementsAre;
using namespace kestrelvane::testing;
using namespace std::chrono_literals;

struct PosixProcess : ::testing::Test {
  ScratchDir dir;
  std::filesystem::path script(std::string_view body) {
    const std::filesystem::path path = dir / "child.sh";
    write_script(path, body);
    return path;
  }
};

TEST_F(PosixProcess, PassesEachArgumentAsOne) {
  const auto program = script("for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const ProcessRun run = run_process(program, {"wlan", "", "two words", "q\"uote", "back\\slash\\"},
                                     ChildOutput::Capture, 5s);
  ASSERT_EQ(run.status, ProcessRun::Status::Exited);
  EXPECT_EQ(run.output, "[wlan][][two words][q\"uote][back\\slash\\]");
}

TEST_F(PosixProcess, CapturesStandardOutputAndDrainsBothPipes) {
  // Far more than a pipe holds on both streams, interleaved: a runner that
  // read only one of them would deadlock here.
  const auto program = script(
      "i=0; while [ $i -lt 3000 ]; do\n"
      "  echo \"out line $i ......................................................\"\n"
      "  echo \"err line $i ......................................................\" >&2\n"
      "  i=$((i+1)); done\nexit 3\n");
  const ProcessRun run = run_process(program, {}, ChildOutput::Capture, 20s);
  ASSERT_EQ(run.status, ProcessRun::Status::Exited);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3000);
  EXPECT_EQ(run.output.find("err"), std::string::npos);
}

TEST_F(PosixProcess, ChildGetsAnEmptyStandardInput) {
  const auto program = script("cat; echo done\n");
  const ProcessRun run = run_process(program, {}, ChildOutput::Capture, 5s);
  EXPECT_EQ(run.output, "done\n");
}

TEST_F(PosixProcess, ChildSeesNoDescriptorOfThisProgramButItsThree) {
  // Descriptors opened without close-on-exec, as a library might: a file, a
  // connected socket pair, and one at a high number.
  write_file(dir / "leak-marker", "x");
  const int file = ::open((dir / "leak-marker").c_str(), O_RDONLY);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int high = ::fcntl(pair[0], F_DUPFD, 200);
  ASSERT_GE(file, 0);
  ASSERT_GE(high, 200);

  // The child lists its open descriptors and where they lead, into a file,
  // since an inheriting child writes to this program's own output.
  const std::filesystem::path report = dir / "fds.txt";
  const auto program = script("exec > '" + report.string() + "'\n" +
                              "for f in /proc/$$/fd/*; do echo \"${f##*/} -> $(readlink \"$f\")\"; done\n");
  for (ChildOutput mode : {ChildOutput::Capture, ChildOutput::Inherit}) {
    const ProcessRun run = run_process(program, {}, mode, 5s);
    ASSERT_EQ(run.status, ProcessRun::Status::Exited);
    const std::string listing = read_file(report).value_or("");
    EXPECT_THAT(listing, ::testing::HasSubstr("0 -> "));
    EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("leak-marker"))) << listing;
    EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("socket:"))) << listing;
    EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("\n200 -> "))) << listing;
  }
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
  ::close(high);
}

TEST_F(PosixProcess, RelativeProgramPathIsNeverRun) {
  // A program at the relative path, in the current directory.
  const std::filesystem::path marker = dir / "ran";
  write_script(dir / "System32" / "netsh.exe", "touch '" + marker.string() + "'\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const ProcessRun run = run_process(std::filesystem::path("System32") / "netsh.exe", {}, ChildOutput::Capture, 5s);
  std::filesystem::current_path(previous);
  EXPECT_EQ(run.status, ProcessRun::Status::FailedToStart);
  EXPECT_EQ(run.error, "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PosixProcess, ReportsExitCodesOfInheritingRuns) {
  const auto program = script("exit \"$1\"\n");
  EXPECT_EQ(run_process(program, {"0"}, ChildOutput::Inherit, 5s).exit_code, 0);
  EXPECT_EQ(run_process(program, {"7"}, ChildOutput::Inherit, 5s).exit_code, 7);
  const ProcessRun killed = run_process(script("kill -9 $$\n"), {}, ChildOutput::Inherit, 5s);
  EXPECT_EQ(killed.status, ProcessRun::Status::Exited);
  EXPECT_EQ(killed.exit_code, -1);
}

TEST_F(PosixProcess, ProgramThatCannotStartGivesTheSystemsReason) {
  ProcessRun run = run_process(dir / "missing.exe", {}, ChildOutput::Capture, 5s);
  EXPECT_EQ(run.status, ProcessRun::Status::FailedToStart);
  EXPECT_EQ(run.error, "No such file or directory");

  write_file(dir / "plain.txt", "not a program");
  run = run_process(dir / "plain.txt", {}, ChildOutput::Inherit, 5s);
  EXPECT_EQ(run.status, ProcessRun::Status::FailedToStart);
  EXPECT_EQ(run.error, "Permission denied");
}

// Everything written into `fd` until the last writer has closed it.
std::string read_to_end(int fd) {
  std::string all;
  char buffer[256];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      all.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return all;
    }
  }
}

TEST_F(PosixProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  // The child starts a helper that would outlive it and keep the pipe open.
  // The helper (and the sleep it runs) holds the write end of a FIFO, so the
  // test's read of it ends exactly when the last of them is gone; a helper
  // that outlived the cut-off would write "survived" before going.
  bool helper_was_running = false;
  int attempt = 0;
  // The helper must have started before the time limit for the run to show
  // anything; on a slow machine it may not have, so the limit grows.
  for (const auto limit : {300ms, 2000ms, 10000ms, 30000ms}) {
    const std::filesystem::path fifo = dir / ("helper-" + std::to_string(++attempt) + ".fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open before any writer, so that neither side waits for the other.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto program = script("echo partial\n(exec 3>'" + fifo.string() +
                                "'; echo ready >&3; sleep 30; echo survived >&3) &\nsleep 600\n");
    const ProcessRun run = run_process(program, {}, ChildOutput::Capture, limit);
    EXPECT_EQ(run.status, ProcessRun::Status::TimedOut);
    EXPECT_EQ(run.output, "");

    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    const std::string heard = read_to_end(reader);
    ::close(reader);
    EXPECT_EQ(heard.find("survived"), std::string::npos) << "a process of the cut-off run lived on";
    if (heard.rfind("ready", 0) == 0) {
      helper_was_running = true;
      break;
    }
  }
  EXPECT_TRUE(helper_was_running) << "the helper never started within the time limits";
}

TEST_F(PosixProcess, ChildEndingWhileItsHelperHoldsThePipeIsCutOffAtTheLimit) {
  const auto program = script("echo partial\nsleep 30 &\nexit 0\n");
  const ProcessRun run = run_process(program, {}, ChildOutput::Capture, 300ms);
  EXPECT_EQ(run.status, ProcessRun::Status::TimedOut);
}

}  // namespace
}  // namespace kestrelvane::platform
