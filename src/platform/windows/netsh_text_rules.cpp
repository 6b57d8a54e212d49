/*
 * Cuts text into lines, splits a line at its first colon and gathers words by returning views into
 * the caller's text. No characters are copied, so that text must outlive the results. The three
 * functions share no state and can be called in any order.
 */
#include "platform/windows/netsh_text_rules.hpp"

#include "lib/text_rules.hpp"

namespace kestrelvane::platform::windows {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // next differs from end exactly when a line feed was found, so "a\r\n" gives "a" while a
    // closing "only\r" keeps its carriage return.
    if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::optional<std::pair<std::string_view, std::string_view>> split_first_colon(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, colon), line.substr(colon + 1)};
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter read = decode_utf8_at(text, at);
    const bool space = read.valid && is_white_space(read.code_point);
    if (space && word_start != std::string_view::npos) {
      result.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
    at += read.length;
  }
  // No white space follows a word that runs to the end of the text, so the loop leaves it open: "a
  // bc" ends with word_start at 2.
  if (word_start != std::string_view::npos) result.push_back(text.substr(word_start));
  return result;
}

}  // namespace kestrelvane::platform::windows
