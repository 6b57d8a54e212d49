#include "local_network/pass_phrase.hpp"

#include <array>
#include <cstring>

#include "build_secrets.hpp"

namespace kestrelvane::local_network {

// The phrase never lies whole in the executable, where a search of its bytes
// would find it: the piece is copied from the program's constant data and the
// tail is written after it from constants of this routine alone.
std::string controller_wifi_pass_phrase() {
  constexpr std::size_t PIECE = sizeof build_secrets::CONTROLLER_WIFI_PASS_PHRASE_PIECE;
  // A copy inside the routine: the header's array is never referred to, so
  // it is never laid out beside the piece.
  constexpr auto tail = std::to_array(build_secrets::CONTROLLER_WIFI_PASS_PHRASE_TAIL);
  std::string phrase(PIECE + tail.size(), '\0');
  std::memcpy(phrase.data(), build_secrets::CONTROLLER_WIFI_PASS_PHRASE_PIECE, PIECE);
  for (std::size_t i = 0; i < tail.size(); ++i) phrase[PIECE + i] = tail[i];
  return phrase;
}

}  // namespace kestrelvane::local_network
