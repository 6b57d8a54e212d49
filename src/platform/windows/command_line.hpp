#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Building a Windows command line. Pure text work, so it is built and tested
// on every platform; only the Windows process runner uses it.
namespace kestrelvane::platform::windows {

// Appends one argument so that the C runtime's command-line splitting gives it
// back unchanged: an argument that is empty or holds a space or a tab is
// wrapped in double quotes, a double quote is preceded by a backslash, and the
// backslashes that precede a double quote (the closing one included) are doubled.
void append_quoted_argument(std::string& line, std::string_view argument);

// The whole command line: the program in double quotes (the system reads the
// first token by quotes alone, so no escaping applies to it), then each
// argument after one space. Nothing when the program holds a double quote,
// which no command line can carry.
std::optional<std::string> build_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace kestrelvane::platform::windows
