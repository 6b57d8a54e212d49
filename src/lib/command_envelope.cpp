#include "command_envelope.hpp"

#include <set>
#include <vector>

#include "platform/secure_memory.hpp"

namespace kestrelvane {
namespace {

std::string refusal(std::string_view detail) { return "malformed command call: " + std::string(detail); }

// Parses `text` strictly: besides what the JSON reader refuses, a name given
// twice in one object (the reader would silently keep the last) and nesting
// past the limit. Answers the refusal detail, or nothing on success.
std::optional<std::string> parse_strict(std::string_view text, json& out) {
  std::vector<std::set<std::string>> names;  // one set per open object
  bool duplicate = false;
  bool too_deep = false;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > MAX_ENVELOPE_DEPTH) too_deep = true;
    switch (event) {
      case json::parse_event_t::object_start:
        names.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!names.empty()) names.pop_back();
        break;
      case json::parse_event_t::key:
        if (!names.empty() && parsed.is_string() && !names.back().insert(parsed.get_ref<const std::string&>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    // Past the limit nothing more is kept; the text is refused anyway.
    return !too_deep;
  };
  out = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (too_deep) return "nested too deeply";
  if (out.is_discarded()) return "not a JSON text";
  if (duplicate) return "a member is given twice";
  return std::nullopt;
}

}  // namespace

EnvelopeReading read_command_envelope(std::string_view text) {
  try {
    json call;
    if (auto problem = parse_strict(text, call)) return refusal(*problem);
    if (!call.is_object()) return refusal("not an object");

    for (const auto& [key, value] : call.items()) {
      if (key != "cmd" && key != "args" && key != "bytes" && key != "token") return refusal("unknown member `" + key + "`");
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end()) return refusal("`cmd` is missing");
    if (!cmd->is_string()) return refusal("`cmd` must be a string");

    CommandEnvelope envelope;
    envelope.name = cmd->get<std::string>();
    if (auto bytes = call.find("bytes"); bytes != call.end()) {
      if (!bytes->is_boolean()) return refusal("`bytes` must be a boolean");
      envelope.payload.bytes = bytes->get<bool>();
    }
    if (auto token = call.find("token"); token != call.end()) {
      if (!token->is_string()) return refusal("`token` must be a string");
      envelope.token = token->get<std::string>();
    }
    auto args = call.find("args");
    if (envelope.payload.bytes) {
      if (args != call.end()) return refusal("`args` beside a bytes payload");
    } else if (args != call.end()) {
      envelope.payload.args = std::move(*args);
    }
    return envelope;
  } catch (const std::exception&) {
    // Only running out of memory gets here.
    return refusal("unreadable");
  }
}

EnvelopeReading take_command_envelope(std::string& text) {
  EnvelopeReading reading = read_command_envelope(text);
  platform::secure_wipe(text);
  return reading;
}

}  // namespace kestrelvane
