#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "lib/json.hpp"
#include "managed_state.hpp"

namespace kestrelvane {

// The outcome of a command body: resolve the call with `value`, or reject it with `value`.
struct Outcome {
  bool ok = true;
  json value;

  static Outcome resolve(json value) { return {true, std::move(value)}; }
  static Outcome reject(json value) { return {false, std::move(value)}; }
};

// The one-shot answer of a command call. Copies share one state: the first
// resolve or reject is delivered, every later one is dropped. Thread-safe.
// An answer whose delivery throws (its text cannot be written: memory
// running out) was not delivered: the exception goes to the caller and the
// call stays open, so that a rejection can still settle it.
class Responder {
 public:
  using Sink = std::function<void(Outcome)>;

  explicit Responder(Sink sink);

  void resolve(json value) const { answer(Outcome::resolve(std::move(value))); }
  void reject(json value) const { answer(Outcome::reject(std::move(value))); }
  void answer(Outcome outcome) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An ordered native-to-page message channel created by the page for one call.
// `send` may be called from any thread; messages reach the page in send order.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  virtual void send(json message) = 0;
  // Sends `message` and calls `taken` once the page has taken it (its
  // listener has run) or never can (the page is gone). A host that cannot
  // tell says so at once. `taken` may run on any thread, exactly once.
  virtual void send_tracked(json message, std::function<void()> taken) {
    send(std::move(message));
    taken();
  }
};
using EventChannelPtr = std::shared_ptr<EventChannel>;

// Turns the page's channel handle (the JSON value it passed under `onEvent`)
// into a channel that delivers only to the page load `page`, or nullptr when
// the value is no channel handle of this host.
using ChannelResolver = std::function<EventChannelPtr(const json& handle, std::uint64_t page)>;

// The arguments of one command call as the page sent them.
struct CallPayload {
  json args = json::object();
  bool bytes = false;  // the call carried a raw byte body instead of a JSON object
  // The page load that made the call, stamped by the host when the call
  // arrives (0 where the host has no pages).
  std::uint64_t page = 0;
};

// Reads the declared arguments of one call. Each reader returns nothing when
// the argument cannot be read and keeps the host's refusal text for the first
// failure, which the dispatcher then rejects the call with.
class ArgReader {
 public:
  ArgReader(std::string command, CallPayload payload, ChannelResolver channels = {});
  // The arguments may carry a secret (a credential to store, a bearer
  // token): their texts are zeroed before they are let go.
  ~ArgReader();
  ArgReader(ArgReader&&) = default;
  ArgReader& operator=(ArgReader&&) = default;

  std::optional<std::string> text(std::string_view key);
  // Absent or null gives an engaged optional holding nothing.
  std::optional<std::optional<std::string>> optional_text(std::string_view key);
  std::optional<std::uint64_t> id(std::string_view key);
  std::optional<EventChannelPtr> channel(std::string_view key);

  // A member converted by `convert`, which returns nothing and fills `mismatch`
  // with a description when the value has the wrong type or shape.
  template <class T, class Convert>
  std::optional<T> value(std::string_view key, Convert&& convert) {
    const json* member = require(key);
    if (!member) return std::nullopt;
    std::string mismatch;
    std::optional<T> converted = convert(*member, mismatch);
    if (!converted) fail_type(key, mismatch);
    return converted;
  }

  const std::string& command() const { return command_; }
  std::uint64_t page() const { return payload_.page; }
  bool failed() const { return refusal_.has_value(); }
  // The refusal text of the first argument that could not be read.
  json refusal() const { return refusal_ ? json(*refusal_) : json(); }

  // Describes a JSON value's kind for mismatch texts: `string "7"`, `floating point 1.5`.
  static std::string describe(const json& value);

 private:
  const json* require(std::string_view key);
  void fail_missing(std::string_view key);
  void fail_type(std::string_view key, std::string_view mismatch);
  void fail(std::string_view key, std::string_view detail);

  std::string command_;
  CallPayload payload_;
  ChannelResolver channels_;
  std::optional<std::string> refusal_;
};

// What a task command receives: it runs on the runtime's threads, reads its
// arguments itself and answers through `responder` exactly once.
struct TaskCall {
  ArgReader args;
  Responder responder;
  ManagedState* state;
  boost::asio::any_io_executor executor;

  // After reading the arguments: when one could not be read, rejects the call
  // with the host's refusal text and answers true (the body must not run).
  bool refuse_if_failed() {
    if (!args.failed()) return false;
    responder.reject(args.refusal());
    return true;
  }
};

using InlineBody = std::function<Outcome(ArgReader&)>;
using TaskBody = std::function<void(TaskCall)>;

// The native command surface. Each command is registered by the module that
// builds its body; a name that was never registered is refused as unknown.
class CommandDispatcher {
 public:
  // Where task commands run: each call asks for the executor of its task.
  using ExecutorSource = std::function<boost::asio::any_io_executor()>;

  CommandDispatcher(ManagedState& state, ExecutorSource runtime, ChannelResolver channels = {});
  CommandDispatcher(ManagedState& state, boost::asio::any_io_executor runtime, ChannelResolver channels = {});

  // Inline bodies run to completion on the calling (main) thread.
  void add_inline(std::string name, InlineBody body);
  // Task bodies are posted to the runtime; the dispatcher returns at once.
  void add_task(std::string name, TaskBody body);
  // A task body posted to the executor `where` gives instead of the runtime:
  // calls that must run one after another in the order the page made them
  // share a serial executor of their own.
  void add_task(std::string name, TaskBody body, ExecutorSource where);

  // Answers whether the call was handled. Not handled: the name matched no
  // command, nothing ran, and the host refuses the call with `not_found_text`.
  // A body that throws rejects its call with `failure_text`; no exception
  // leaves the dispatcher or a task.
  bool invoke_handler(const std::string& name, CallPayload payload, const Responder& responder);

  static std::string not_found_text(std::string_view name);
  static std::string failure_text(std::string_view name);

 private:
  struct Entry {
    InlineBody inline_body;
    TaskBody task_body;
    ExecutorSource task_executor;  // empty: the runtime's
  };

  ManagedState& state_;
  ExecutorSource runtime_;
  ChannelResolver channels_;
  std::unordered_map<std::string, Entry> commands_;
};

}  // namespace kestrelvane
