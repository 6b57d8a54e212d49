#pragma once
// Bytes that a command answers or a channel carries (an HTTPS body, a stream
// chunk) travel inside the JSON value as a JSON binary value. The page reads
// every such member as standard Base64 text. How the text reaches the page
// is the host's choice: inside the JSON text, after it, or, for very large
// bytes, parked in the host for the page to fetch from the host's own scheme.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrelvane {

// The same order-keeping JSON as the command answers (command_dispatcher.hpp).
using json = nlohmann::ordered_json;
using ByteVector = std::vector<std::uint8_t>;

// A JSON binary value holding `bytes` (copied, or taken over).
json page_bytes(std::string_view bytes);
json page_bytes(ByteVector&& bytes);

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_text(std::string_view bytes);

// Replaces every binary value inside `value` with its Base64 text: the value
// as a page sees it when its bytes travel inside the JSON text.
void bytes_to_base64(json& value);

// The JSON text of `value` with every binary value as Base64 text. ASCII
// only, so the text is safe inside a script source; broken UTF-8 from a peer
// is replaced. When writing fails half way (memory running out), what was
// written and the texts of `value` are zeroed before the exception leaves.
std::string page_json_text(json value);

// The member that stands for bytes sent after the JSON text: {"__kvBytes": n},
// n counting the sections from 0.
inline constexpr std::string_view SECTION_MEMBER = "__kvBytes";
// Bytes below this size stay inside the JSON text.
inline constexpr std::size_t INLINE_BYTES_LIMIT = 48u * 1024u;

// A command answer for the page as one text: the JSON text (which holds no
// line feed), then for each binary value of at least `inline_limit` bytes a
// line feed and its Base64 text, in the order of their stand-ins. Megabytes of
// Base64 then never pass through a JSON writer or the page's JSON parser: the
// page slices each section out of the text and decodes it natively.
std::string page_answer_text(json value, std::size_t inline_limit = INLINE_BYTES_LIMIT);

// The member that stands for bytes parked in the host: {"__kvParked": ticket}.
// The page fetches them once from PARKED_BYTES_PATH on its own origin, the
// ticket in the request's PARKED_TICKET_HEADER: the engine then carries them
// as bytes, never as text.
inline constexpr std::string_view PARKED_MEMBER = "__kvParked";
// Bytes of at least this size are parked rather than sent as Base64 text.
inline constexpr std::size_t PARKED_BYTES_LIMIT = 1024u * 1024u;
// The folder of parked bytes on the page's origin. Requests in it are
// answered from the parked bytes only, never from the embedded assets (the
// page's build writes no dot folders).
inline constexpr std::string_view PARKED_BYTES_PATH = "/.kv-bytes/";
// Every part of every block is fetched from that one address, the request's
// headers naming the block and the part. The engine's web process keeps a
// little of each distinct address a page has fetched from for as long as
// the page lives: an address of its own for each block, ten or more a
// second with the camera live, made the web process grow for as long as
// the console ran.
inline constexpr std::string_view PARKED_TICKET_HEADER = "Kv-Parked-Ticket";
inline constexpr std::string_view PARKED_FROM_HEADER = "Kv-Parked-From";

// The member that stands for bytes carried in a block beside the JSON text:
// {"__kvBlock": [offset, length]}. A batch of channel messages parks all its
// messages' bytes as one block, which the page fetches once, as bytes.
inline constexpr std::string_view BLOCK_MEMBER = "__kvBlock";

// Moves the storage of every binary value inside `value` to the end of
// `block`, leaving in its place the stand-in that names its offset in
// `block` and its length. Depth first, in document order. Answers how many
// values it took (empty ones count too).
std::size_t take_page_bytes(json& value, ByteVector& block);

// Puts `bytes` at the end of `block`: its storage taken over when `block`
// is empty, copied otherwise.
void append_page_bytes(ByteVector& block, ByteVector&& bytes);

// How long a command answer's parked blocks wait to be fetched (the answer
// rule of ParkedBytesStore).
inline constexpr unsigned PARKED_ANSWER_KEEP_SECONDS = 60;

// A fresh unguessable ticket: 128 random bits as lowercase hex; nothing when
// the random source fails.
std::optional<std::string> parked_bytes_ticket();

struct ParkedBlock {
  std::string ticket;
  ByteVector bytes;
};

// A command answer for the page: its text (as page_answer_text makes it) and
// the blocks of bytes its text names by ticket.
struct PageAnswer {
  std::string text;
  std::vector<ParkedBlock> parked;
};

using TicketMaker = std::function<std::optional<std::string>()>;

// Like page_answer_text, but each binary value of at least `park_limit`
// bytes is taken out of `value` (its storage moved, not copied) and parked
// under a ticket from `new_ticket`; when that gives none, the value travels
// as a section after the JSON text instead. An answer may carry a secret (a
// stored credential read back): the texts of `value` are zeroed once
// written, and the text is made without leaving a copy of itself behind, on
// the heap or on the stack.
PageAnswer page_answer(json value, const TicketMaker& new_ticket, std::size_t park_limit = PARKED_BYTES_LIMIT,
                       std::size_t inline_limit = INLINE_BYTES_LIMIT);

// The page fetches parked bytes a part at a time, so that taking in a block
// of many megabytes is several short steps of the page's thread, not one
// long one.
inline constexpr std::size_t PARKED_PART_BYTES = 1024u * 1024u;
// The answer's header that tells how many bytes follow the part it carries.
inline constexpr std::string_view PARKED_LEFT_HEADER = "Kv-Parked-Left";

// A request for parked bytes: the ticket, and where the part asked for starts.
struct ParkedBytesRequest {
  std::string_view ticket;
  std::size_t from = 0;
  bool operator==(const ParkedBytesRequest&) const = default;
};
// The request named by a path of the page's origin (the text after the
// origin) and the request's ticket and from headers (when it has them), when
// the path lies in the parked bytes' folder, else nothing. Only the folder
// itself names a block, by the ticket header (a missing one names none); the
// part starts at the from header's decimal digits, at 0 without it, and any
// other from names no part at all (`from` past every block). The ticket may
// be empty or unknown.
std::optional<ParkedBytesRequest> parked_bytes_request(std::string_view path, std::optional<std::string_view> ticket,
                                                      std::optional<std::string_view> from);

// Why a request for parked bytes is refused before any block is looked at,
// so that it takes no part: a method other than GET (a HEAD took a part that
// nobody read), or a requester other than the page itself (a sandboxed
// frame's request took the part that the page then asked for in vain).
enum class ParkedBytesRefusal { none, method, requester };
// The refusal for a request with `method` and its Origin and Sec-Fetch-Site
// headers (when it has them). A header present must name the page: its
// origin, or "same-origin". An absent one counts as the page's own: the
// engine sends neither with the page's own requests to its scheme, and a
// request from any other origin that names a block carries an Origin (the
// ticket header is not one that a request without CORS may carry; a
// sandboxed frame's Origin is "null").
ParkedBytesRefusal parked_bytes_refusal(std::string_view method, std::optional<std::string_view> origin,
                                        std::optional<std::string_view> fetch_site);

// One part of a parked block, and how many of the block's bytes follow it.
struct ParkedPart {
  ByteVector bytes;
  std::size_t left = 0;
  bool operator==(const ParkedPart&) const = default;
};

// Parked blocks of bytes, each handed out at most once, a part at a time in
// order, and only while the page load it was parked for is still shown. Not
// thread-safe: the host keeps it on one thread.
//
// Every block leaves the store at the first of these; each who parks or
// drops one says in its own words which rule it follows:
//   - the taken rule: its last part has been taken (take_part);
//   - the page rule: a new page load has committed, which leaves every block
//     of an earlier page load with nobody to fetch it (drop_pages_before,
//     called by the host as the page commits);
//   - the answer rule, for a command answer's blocks (parked by the scheme
//     server): PARKED_ANSWER_KEEP_SECONDS after parking, fetched or not, so
//     that a page which stops listening cannot make the host hold them for
//     ever (drop, on the scheme server's timer);
//   - the batch rule, for the one block of a batch of channel messages
//     (parked by the page's channels): once the batch has settled, that is
//     once the page has run its messages or failed to, whatever of the block
//     it left unfetched (drop).
class ParkedBytesStore {
 public:
  void park(std::string ticket, std::uint64_t page, ByteVector bytes);
  // The part of the bytes under `ticket` that starts at `from`, at most
  // `max` bytes long; the block leaves the store with its last part. Nothing
  // when the ticket is unknown or served to its end, or `from` is not where
  // the part served last ended (0 for the first): a part already served, one
  // ahead of its turn, or none at all.
  std::optional<ParkedPart> take_part(std::string_view ticket, std::size_t from,
                                      std::size_t max = PARKED_PART_BYTES);
  void drop(std::string_view ticket);
  // Drops the bytes of every page load before `page`.
  void drop_pages_before(std::uint64_t page);
  std::size_t count() const { return blocks_.size(); }

 private:
  struct Block {
    std::uint64_t page;
    ByteVector bytes;
    std::size_t served = 0;  // the bytes handed out so far, from the start
  };
  std::map<std::string, Block, std::less<>> blocks_;
};

}  // namespace kestrelvane
