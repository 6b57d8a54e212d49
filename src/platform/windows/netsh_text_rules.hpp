#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The cuts by which the network shell's line-oriented output is read, on top
// of the program's text rules (lib/text_rules.hpp). Only the network shell's
// readers use them, so only the Windows backend links them.
namespace kestrelvane::platform::windows {

// Cut at each line feed; a carriage return before it is dropped; a last line
// without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text);

// The parts before and after the first ":", or nothing without a colon.
std::optional<std::pair<std::string_view, std::string_view>> split_first_colon(std::string_view line);

// Maximal runs of characters that are not white space.
std::vector<std::string_view> words(std::string_view text);

}  // namespace kestrelvane::platform::windows
