#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text rules by which the network shell's output is read. All texts are
// UTF-8; `decode_output` makes raw output so before any rule sees it.
namespace kestrelvane {

// Raw bytes as UTF-8 text, each invalid sequence (each maximal ill-formed
// part) replaced by U+FFFD.
std::string decode_output(std::string_view bytes);

// Cut at each line feed; a carriage return before it is dropped; a last line
// without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes Unicode white space from both ends.
std::string_view trim(std::string_view text);

// Maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> words(std::string_view text);

// A-Z to a-z; every other character unchanged.
std::string ascii_lower(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

// The parts before and after the first ":", or nothing without a colon.
std::optional<std::pair<std::string_view, std::string_view>> split_first_colon(std::string_view line);

}  // namespace kestrelvane
