#include "lib/page_json.hpp"

#include <memory>
#include <string_view>

#include "lib/base64.hpp"
#include "lib/secure_memory.hpp"

namespace kestrelvane {
namespace {

// The JSON writer's output into a text that zeroes each buffer it grows out
// of: an answer may carry a secret (a stored credential read back), and a
// text that grows by reallocation would leave copies of its start behind.
class WipingTextOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingTextOutput(std::string& text) : text_(text) {}
  void write_character(char c) override { append_wiped(text_, std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override { append_wiped(text_, {s, length}); }

 private:
  std::string& text_;
};

}  // namespace

// What dump(-1, ' ', true, replace) writes, by the library's own writer.
std::string ascii_json_text(const json& value) {
  std::string text;
  try {
    nlohmann::detail::serializer<json> writer(std::make_shared<WipingTextOutput>(text), ' ',
                                              json::error_handler_t::replace);
    writer.dump(value, false, true, 0);
  } catch (...) {
    // Memory running out as the text grows: what was written of it goes
    // with the exception, and nobody above sees it to zero it.
    secure_wipe(text);
    throw;
  }
  return text;
}

void bytes_to_base64(json& value) {
  replace_page_bytes(value, [](const json::binary_t& bytes) { return json(base64_text(bytes_text(bytes))); });
}

std::string page_json_text(json value) {
  try {
    bytes_to_base64(value);
    return ascii_json_text(value);
  } catch (...) {
    // A text that fails half way is dropped, and with it the texts it was
    // written from, zeroed as a failed answer's are.
    secure_wipe_contents(value);
    throw;
  }
}

}  // namespace kestrelvane
