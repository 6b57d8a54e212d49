/*
 * Builds a command line in one pass over each argument, counting backslashes instead of writing
 * them until the next character shows whether they must be doubled.
 */
#include "platform/windows/command_line.hpp"

namespace kestrelvane::platform::windows {

void append_quoted_argument(std::string& line, std::string_view argument) {
  // An empty argument needs the quotes too, or it would vanish between the spaces.
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // For a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes are written, then the
    // quote itself.
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote itself escaped.
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  if (quote) {
    // Trailing backslashes sit before the closing quote.
    line.append(backslashes * 2, '\\');
    line += '"';
  } else {
    line.append(backslashes, '\\');
  }
}

std::optional<std::string> build_command_line(std::string_view program, const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos) return std::nullopt;
  std::string line;
  line += '"';
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    line += ' ';
    append_quoted_argument(line, arg);
  }
  return line;
}

}  // namespace kestrelvane::platform::windows
