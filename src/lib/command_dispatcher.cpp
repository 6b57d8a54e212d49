/*
 * Looks up a command by name, wraps its arguments in an ArgReader and runs the body, either on the
 * calling thread or posted to an executor; the outcome travels back through a Responder. ArgReader
 * remembers the first failed read and gives nothing from then on, so a body may read several
 * arguments and check once. The command table has no lock, so commands must not be registered
 * while a call is being looked up.
 */
#include "command_dispatcher.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <boost/asio/post.hpp>

#include "lib/secure_memory.hpp"

namespace kestrelvane {

// Shared by all copies of a Responder, so an answer through one copy closes the call for the
// others.
struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(Outcome outcome) const {
  // The exchange claims the call in one step: of two threads answering together, only one sees
  // false and goes on to the sink.
  if (state_->answered.exchange(true)) return;
  if (!state_->sink) return;
  try {
    state_->sink(std::move(outcome));
  } catch (...) {
    // Nothing reached the page: the call stays open for the rejection that
    // the caller answers the failure with.
    state_->answered.store(false);
    throw;
  }
}

ArgReader::ArgReader(std::string command, CallPayload payload, ChannelResolver channels)
    : command_(std::move(command)), payload_(std::move(payload)), channels_(std::move(channels)) {}

ArgReader::~ArgReader() { secure_wipe_contents(payload_.args); }

// Scalars are shown with their value, arrays and objects by kind only. Signed and unsigned numbers
// both read as "integer", so the storage form inside the JSON library does not show in the text.
std::string ArgReader::describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "unsupported value";
  }
}

void ArgReader::fail(std::string_view key, std::string_view detail) {
  if (refusal_) return;
  refusal_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

// Tells a key that is absent from a call that could not have had keys at all because it carried
// raw bytes.
void ArgReader::fail_missing(std::string_view key) {
  if (payload_.bytes) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  } else {
    fail(key, "command " + command_ + " missing required key " + std::string(key));
  }
}

void ArgReader::fail_type(std::string_view key, std::string_view mismatch) { fail(key, mismatch); }

const json* ArgReader::require(std::string_view key) {
  if (refusal_) return nullptr;
  // Arguments that are no object, such as the array ["a", "s"], are reported as a missing key, not
  // as a wrong type.
  if (payload_.bytes || !payload_.args.is_object()) {
    fail_missing(key);
    return nullptr;
  }
  auto found = payload_.args.find(key);
  if (found == payload_.args.end()) {
    fail_missing(key);
    return nullptr;
  }
  // Points into payload_, so it is valid only while this reader keeps its arguments.
  return &*found;
}

std::optional<std::string> ArgReader::text(std::string_view key) {
  return value<std::string>(key, [](const json& v, std::string& mismatch) -> std::optional<std::string> {
    if (v.is_string()) return v.get<std::string>();
    mismatch = "invalid type: " + describe(v) + ", expected a string";
    return std::nullopt;
  });
}

// Has three results: nothing when the read failed, an engaged optional that is empty when no value
// was given, and an engaged one with the text. It does not go through value(), which would refuse
// an absent key.
std::optional<std::optional<std::string>> ArgReader::optional_text(std::string_view key) {
  if (refusal_) return std::nullopt;
  if (payload_.bytes) {
    fail_missing(key);
    return std::nullopt;
  }
  if (!payload_.args.is_object()) return std::optional<std::string>{};
  auto found = payload_.args.find(key);
  if (found == payload_.args.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) {
    fail_type(key, "invalid type: " + describe(*found) + ", expected a string");
    return std::nullopt;
  }
  return std::optional<std::string>{found->get<std::string>()};
}

std::optional<std::uint64_t> ArgReader::id(std::string_view key) {
  return value<std::uint64_t>(key, [](const json& v, std::string& mismatch) -> std::optional<std::uint64_t> {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A non-negative number may still be stored as signed, for example when the JSON was built
    // from a C++ int, so both forms are accepted.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    // Only negative integers get here. They have the right type but not the right range, hence
    // "invalid value"; 1.5 or "7" gets "invalid type".
    if (v.is_number_integer()) {
      mismatch = "invalid value: " + describe(v) + ", expected a whole number from 0 to 18446744073709551615";
      return std::nullopt;
    }
    mismatch = "invalid type: " + describe(v) + ", expected a whole number from 0 to 18446744073709551615";
    return std::nullopt;
  });
}

std::optional<EventChannelPtr> ArgReader::channel(std::string_view key) {
  ChannelResolver& resolve = channels_;
  const std::uint64_t page = payload_.page;
  return value<EventChannelPtr>(key, [&resolve, page](const json& v, std::string& mismatch) -> std::optional<EventChannelPtr> {
    // Without a resolver no handle can be accepted, and the argument is refused like any other bad
    // handle.
    EventChannelPtr channel = resolve ? resolve(v, page) : nullptr;
    if (channel) return channel;
    mismatch = "invalid type: " + describe(v) + ", expected a message channel of this window";
    return std::nullopt;
  });
}

CommandDispatcher::CommandDispatcher(ManagedState& state, ExecutorSource runtime, ChannelResolver channels)
    : state_(state), runtime_(std::move(runtime)), channels_(std::move(channels)) {}

CommandDispatcher::CommandDispatcher(ManagedState& state, boost::asio::any_io_executor runtime,
                                     ChannelResolver channels)
    : CommandDispatcher(state, ExecutorSource([runtime] { return runtime; }), std::move(channels)) {}

void CommandDispatcher::add_inline(std::string name, InlineBody body) {
  // Assigning through the index replaces an earlier command of the same name, also one of the
  // other kind.
  commands_[std::move(name)] = Entry{std::move(body), {}, {}};
}

void CommandDispatcher::add_task(std::string name, TaskBody body) {
  commands_[std::move(name)] = Entry{{}, std::move(body), {}};
}

void CommandDispatcher::add_task(std::string name, TaskBody body, ExecutorSource where) {
  commands_[std::move(name)] = Entry{{}, std::move(body), std::move(where)};
}

std::string CommandDispatcher::not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool CommandDispatcher::invoke_handler(const std::string& name, CallPayload payload, const Responder& responder) {
  auto found = commands_.find(name);
  if (found == commands_.end()) {
    // No ArgReader is made on this path, so its destructor cannot do the wiping.
    secure_wipe_contents(payload.args);
    return false;
  }
  const Entry& entry = found->second;

  if (entry.inline_body) {
    try {
      ArgReader args(name, std::move(payload), channels_);
      Outcome outcome = entry.inline_body(args);
      // A failed read overrides whatever the body returned. That is why a body may leave with a
      // default Outcome, which by itself would count as success.
      if (args.failed()) outcome = Outcome::reject(args.refusal());
      responder.answer(std::move(outcome));
    } catch (...) {
      responder.reject(failure_text(name));
    }
    return true;
  }

  // A task reads its own arguments on the runtime, so that even a refusal is
  // answered from there, after every earlier answer of the same runtime.
  boost::asio::any_io_executor executor = entry.task_executor ? entry.task_executor() : runtime_();
  TaskCall call{ArgReader(name, std::move(payload), channels_), responder, &state_, executor};
  // post does not run the body inside this call. The handler owns copies of the body and the name,
  // but state_ is passed as a pointer and must outlive the task.
  boost::asio::post(executor, [body = entry.task_body, call = std::move(call), name]() mutable {
    // A throw would otherwise leave the runtime's loop and the call unanswered.
    Responder responder = call.responder;
    try {
      // `call` is moved away here; the copied responder shares its state and can still reject. If
      // the body had already answered, that rejection is dropped.
      body(std::move(call));
    } catch (...) {
      responder.reject(failure_text(name));
    }
  });
  return true;
}

std::string CommandDispatcher::failure_text(std::string_view name) {
  return "Command " + std::string(name) + " failed unexpectedly";
}

}  // namespace kestrelvane
