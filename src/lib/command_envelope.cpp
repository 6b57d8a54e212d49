#include "command_envelope.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

// Calls are read with Boost.JSON's event parser, which hands each text over
// as it reads it: the parser of the JSON values' own library keeps the texts
// it reads in buffers of its own and lets go of them unzeroed.
#include <boost/json/basic_parser_impl.hpp>
// Boost.JSON's library, built here: this is its one user.
#include <boost/json/src.hpp>

#include "lib/secure_memory.hpp"

namespace kestrelvane {
namespace {

namespace bj = boost::json;

std::string refusal(std::string_view detail) { return "malformed command call: " + std::string(detail); }

// Builds the call's JSON value from the JSON reader's events, strictly:
// besides what the reader refuses, a name given twice in one object and
// nesting past the limit are refused.
//
// The text of a call may carry a secret (a credential to store, a bearer
// token), so no copy of a text is let go unzeroed: a text that arrives in
// parts is gathered in a buffer zeroed before it grows and when it is done
// with; an object's members wait apart until it ends and then move into an
// object sized for them (a growing object copies the members it holds); and
// whatever was built is zeroed when the reading fails.
class CallBuilder {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  CallBuilder() = default;
  CallBuilder(const CallBuilder&) = delete;
  CallBuilder& operator=(const CallBuilder&) = delete;
  ~CallBuilder() {
    for (Open& open : open_) {
      secure_wipe_contents(open.array);
      for (auto& member : open.members) secure_wipe_contents(member.second);
    }
    secure_wipe_contents(root_);
    secure_wipe(text_);
  }

  bool too_deep() const { return too_deep_; }
  bool duplicate() const { return duplicate_; }
  json take_root() { return std::move(root_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code& ec) { return open(true, ec); }
  bool on_object_end(std::size_t, bj::error_code&) {
    Open open = std::move(open_.back());
    open_.pop_back();
    json object = json::object();
    auto& members = object.get_ref<json::object_t&>();
    members.reserve(open.members.size());
    for (auto& [name, value] : open.members) {
      if (!members.emplace(std::move(name), std::move(value)).second) {
        duplicate_ = true;
        secure_wipe_contents(value);
      }
    }
    return add(std::move(object));
  }
  bool on_array_begin(bj::error_code& ec) { return open(false, ec); }
  bool on_array_end(std::size_t, bj::error_code&) {
    json array = std::move(open_.back().array);
    open_.pop_back();
    return add(std::move(array));
  }

  bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
    append_wiped(text_, part);
    return true;
  }
  bool on_key(bj::string_view last, std::size_t, bj::error_code& ec) {
    if (!within_depth(ec)) return false;
    open_.back().name = whole_text(last);
    return true;
  }
  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    append_wiped(text_, part);
    return true;
  }
  bool on_string(bj::string_view last, std::size_t, bj::error_code& ec) {
    return within_depth(ec) && add(json(whole_text(last)));
  }

  bool on_number_part(bj::string_view part, bj::error_code&) {
    number_.append(part.data(), part.size());
    return true;
  }
  // Numbers as the page's JSON writer means them: a whole number is
  // unsigned unless it has a minus sign; one past 64 bits, or with a
  // fraction or an exponent, is a double, read exactly from its text.
  bool on_int64(std::int64_t value, bj::string_view last, bj::error_code& ec) {
    const bool negative = whole_number(last).starts_with('-');
    return within_depth(ec) && add(negative ? json(value) : json(static_cast<std::uint64_t>(value)));
  }
  bool on_uint64(std::uint64_t value, bj::string_view last, bj::error_code& ec) {
    whole_number(last);
    return within_depth(ec) && add(json(value));
  }
  bool on_double(double approximate, bj::string_view last, bj::error_code& ec) {
    if (!within_depth(ec)) return false;
    const std::string& text = whole_number(last);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range && std::isfinite(approximate)) {
      // Too small for a double: zero, as the C library reads it.
      value = std::copysign(0.0, text.starts_with('-') ? -1.0 : 1.0);
    } else if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
      ec = bj::error::exponent_overflow;  // too large for a double
      return false;
    }
    return add(json(value));
  }
  bool on_bool(bool value, bj::error_code& ec) { return within_depth(ec) && add(json(value)); }
  bool on_null(bj::error_code& ec) { return within_depth(ec) && add(json(nullptr)); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // An object or array being read: an object's members so far and the name
  // of the one being read, or the array.
  struct Open {
    bool object;
    std::vector<std::pair<std::string, json>> members;
    std::string name;
    json array;
  };

  // Every value, name and container counts the containers around it.
  bool within_depth(bj::error_code& ec) {
    if (open_.size() <= static_cast<std::size_t>(MAX_ENVELOPE_DEPTH)) return true;
    too_deep_ = true;
    ec = bj::error::too_deep;
    return false;
  }

  bool open(bool object, bj::error_code& ec) {
    if (!within_depth(ec)) return false;
    open_.push_back(Open{object, {}, {}, object ? json() : json::array()});
    return true;
  }

  bool add(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Open& parent = open_.back(); parent.object) {
      parent.members.emplace_back(std::move(parent.name), std::move(value));
    } else {
      parent.array.push_back(std::move(value));
    }
    return true;
  }

  // The text whose last part is `last`, sized once; the parts gathered
  // before it are zeroed. Only the bytes in use: past them the buffer is
  // already zero (it only ever grows through append_wiped and is emptied
  // here), and zeroing its whole capacity for every escaped text after one
  // long text would cost time in proportion to that long text.
  std::string whole_text(bj::string_view last) {
    if (text_.empty()) return std::string(last.data(), last.size());
    append_wiped(text_, last);
    std::string whole(text_);
    secure_wipe(text_.data(), text_.size());
    text_.clear();
    return whole;
  }

  // The number whose last part is `last`.
  const std::string& whole_number(bj::string_view last) {
    number_.append(last.data(), last.size());
    whole_number_.swap(number_);
    number_.clear();
    return whole_number_;
  }

  std::vector<Open> open_;
  json root_;
  std::string text_;
  std::string number_;
  std::string whole_number_;
  bool too_deep_ = false;
  bool duplicate_ = false;
};

// Reads `text` into `out`. Answers the refusal detail, or nothing on success.
std::optional<std::string> parse_strict(std::string_view text, json& out) {
  // A byte order mark before the text is passed over, as calls were always read.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bj::parse_options options;
  // The builder's limit is the one that counts; the reader's lies past it.
  options.max_depth = MAX_ENVELOPE_DEPTH + 1;
  bj::basic_parser<CallBuilder> reader(options);
  bj::error_code error;
  const std::size_t read = reader.write_some(false, text.data(), text.size(), error);
  CallBuilder& built = reader.handler();
  if (built.too_deep() || error == bj::error::too_deep) return "nested too deeply";
  if (error || read != text.size()) return "not a JSON text";
  if (built.duplicate()) return "a member is given twice";
  out = built.take_root();
  return std::nullopt;
}

// The envelope of `text`. Never inlined: what reading it leaves on the stack
// then lies below the frame of read_command_envelope, which scrubs it.
[[gnu::noinline]] EnvelopeReading read_envelope(std::string_view text) {
  json call;
  // Whatever of the call is not handed on is zeroed before it goes: it may
  // carry a secret, on a refused call too.
  struct Wipe {
    json& call;
    ~Wipe() { secure_wipe_contents(call); }
  } wipe{call};
  try {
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

}  // namespace

CommandEnvelope::~CommandEnvelope() { secure_wipe_contents(payload.args); }

EnvelopeReading read_command_envelope(std::string_view text) {
  EnvelopeReading reading = read_envelope(text);
  // The reader unescapes each text into a buffer on the stack, and a text
  // short enough to be kept inside its text object leaves its bytes in the
  // objects it was moved out of: any of them may be a secret.
  scrub_stack();
  return reading;
}

EnvelopeReading take_command_envelope(std::string& text) {
  EnvelopeReading reading = read_command_envelope(text);
  secure_wipe(text);
  return reading;
}

PageAnswer page_answer_for(Outcome outcome, const TicketMaker& new_ticket) {
  json envelope = outcome.ok ? json{{"ok", true}, {"value", std::move(outcome.value)}}
                             : json{{"ok", false}, {"error", std::move(outcome.value)}};
  return page_answer(std::move(envelope), new_ticket);
}

}  // namespace kestrelvane
