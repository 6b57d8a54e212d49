#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "command_dispatcher.hpp"
#include "page_answer.hpp"

namespace kestrelvane {

// One command call as the page posts it, a JSON text of one of two forms:
//   {"cmd": <name>, "args": <any JSON value>}   ("args" may be left out)
//   {"cmd": <name>, "bytes": true}               (a raw byte body)
// either with a text member "token", the host's proof that the host's own
// bridge made the call. The text comes from the page, so nothing about it is
// trusted.
struct CommandEnvelope {
  CommandEnvelope() = default;
  CommandEnvelope(CommandEnvelope&&) noexcept = default;
  CommandEnvelope& operator=(CommandEnvelope&&) noexcept = default;
  // The arguments may carry a secret: whatever of them is still here when
  // the call is let go (refused, or answered by the host itself) is zeroed.
  ~CommandEnvelope();

  std::string name;
  CallPayload payload;
  std::string token;  // empty when the call carries none
};

// The envelope, or the refusal text the call is answered with. Refused: a
// text that is no JSON, or not an object; `cmd` missing or not a string;
// `bytes` not a boolean; `token` not a string; `args` beside `bytes: true`; any other member; a
// member name given twice in any object of the text; nesting deeper than
// `MAX_ENVELOPE_DEPTH`. Never throws. What reading the texts leaves on the
// stack is zeroed before it answers: a text may be a secret.
using EnvelopeReading = std::variant<CommandEnvelope, std::string>;
EnvelopeReading read_command_envelope(std::string_view text);

inline constexpr int MAX_ENVELOPE_DEPTH = 64;

// read_command_envelope of `text`, which is then zeroed and emptied: the text
// of a call may carry a secret (a credential to store, a bearer token), and
// the envelope keeps what the call needs.
EnvelopeReading take_command_envelope(std::string& text);

// The page's answer to a call, {"ok": true, "value": ...} or {"ok": false,
// "error": ...}, as page_answer writes it (large bytes parked under tickets
// from `new_ticket`).
PageAnswer page_answer_for(Outcome outcome, const TicketMaker& new_ticket);

}  // namespace kestrelvane
