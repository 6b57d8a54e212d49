#include "lib/page_answer.hpp"

#include "lib/base64.hpp"
#include "lib/page_json.hpp"
#include "lib/secure_memory.hpp"

namespace kestrelvane {
namespace {

// Writes `value` into `answer`, taking its binary values out.
void fill_page_answer(PageAnswer& answer, json& value, const TicketMaker& new_ticket, std::size_t park_limit,
                      std::size_t inline_limit) {
  // Their bytes are zeroed as they go (ByteVector), also when writing fails.
  std::vector<json::binary_t> sections;
  replace_page_bytes(value, [&](json::binary_t& bytes) {
    if (bytes.size() >= park_limit && new_ticket) {
      if (std::optional<std::string> ticket = new_ticket()) {
        json stand_in{{std::string(PARKED_MEMBER), *ticket}};
        answer.parked.push_back({std::move(*ticket), std::move(static_cast<ByteVector&>(bytes))});
        return stand_in;
      }
    }
    if (bytes.size() < inline_limit) return json(base64_text(bytes_text(bytes)));
    sections.push_back(std::move(bytes));
    return json{{std::string(SECTION_MEMBER), sections.size() - 1}};
  });
  std::string& text = answer.text;
  text = ascii_json_text(value);
  // Done with: its texts are zeroed before they go.
  secure_wipe_contents(value);
  std::size_t size = text.size();
  // Each section: its line feed, its text, and room for the encoder's closing
  // NUL, so that the text never grows by reallocation.
  for (const auto& bytes : sections) size += 2 + base64_length(bytes.size());
  reserve_wiped(text, size);
  for (auto& bytes : sections) {
    text += '\n';
    append_base64(text, bytes_text(bytes));
    json::binary_t().swap(bytes);  // the raw bytes are no longer needed
  }
}

// page_answer's work. Never inlined: what writing the answer leaves on the
// stack then lies below the frame of page_answer, which scrubs it.
[[gnu::noinline]] PageAnswer write_page_answer(json value, const TicketMaker& new_ticket, std::size_t park_limit,
                                               std::size_t inline_limit) {
  PageAnswer answer;
  try {
    fill_page_answer(answer, value, new_ticket, park_limit, inline_limit);
  } catch (...) {
    // A failure half way (memory running out, say) drops the answer: what
    // was written of it, and the texts it was written from, are zeroed as
    // an answer that leaves is.
    secure_wipe(answer.text);
    secure_wipe_contents(value);
    throw;
  }
  return answer;
}

}  // namespace

PageAnswer page_answer(json value, const TicketMaker& new_ticket, std::size_t park_limit, std::size_t inline_limit) {
  // The JSON writer escapes each text in a buffer of its own on the stack,
  // left there whether the answer is written or fails half way.
  try {
    PageAnswer answer = write_page_answer(std::move(value), new_ticket, park_limit, inline_limit);
    scrub_stack();
    return answer;
  } catch (...) {
    scrub_stack();
    throw;
  }
}

}  // namespace kestrelvane
