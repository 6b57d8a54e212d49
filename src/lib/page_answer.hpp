#pragma once
// A command answer as the page receives it: the JSON text, then the bytes it
// carries, each as a section after the text or parked in the host.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/page_bytes.hpp"

namespace kestrelvane {

// The member that stands for bytes sent after the JSON text: {"__kvBytes": n},
// n counting the sections from 0.
inline constexpr std::string_view SECTION_MEMBER = "__kvBytes";
// Bytes below this size stay inside the JSON text.
inline constexpr std::size_t INLINE_BYTES_LIMIT = 48u * 1024u;

// The member that stands for bytes parked in the host: {"__kvParked": ticket}.
// The page fetches them once from PARKED_BYTES_PATH on its own origin, the
// ticket in the request's PARKED_TICKET_HEADER (parked_bytes_fetch.hpp): the
// engine then carries them as bytes, never as text.
inline constexpr std::string_view PARKED_MEMBER = "__kvParked";
// Bytes of at least this size are parked rather than sent as Base64 text.
inline constexpr std::size_t PARKED_BYTES_LIMIT = 1024u * 1024u;

struct ParkedBlock {
  std::string ticket;
  ByteVector bytes;
};

// A command answer for the page: its text and the blocks of bytes its text
// names by ticket.
struct PageAnswer {
  std::string text;
  std::vector<ParkedBlock> parked;
};

// Gives a fresh ticket for a block to park, or nothing when it cannot.
using TicketMaker = std::function<std::optional<std::string>()>;

// The answer of `value`. Its text is the JSON text (which holds no line
// feed), then for each binary value of at least `inline_limit` bytes a line
// feed and its Base64 text, in the order of their stand-ins. Megabytes of
// Base64 then never pass through a JSON writer or the page's JSON parser: the
// page slices each section out of the text and decodes it natively.
//
// Each binary value of at least `park_limit` bytes is instead taken out of
// `value` (its storage moved, not copied) and parked under a ticket from
// `new_ticket`; when that gives none, or there is no `new_ticket`, the value
// travels as a section. An answer may carry a secret (a stored credential
// read back): the texts of `value` are zeroed once written, and the text is
// made without leaving a copy of itself behind, on the heap or on the stack.
PageAnswer page_answer(json value, const TicketMaker& new_ticket, std::size_t park_limit = PARKED_BYTES_LIMIT,
                       std::size_t inline_limit = INLINE_BYTES_LIMIT);

}  // namespace kestrelvane
