#include "app/credential_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "lib/secure_memory.hpp"
#include "lib/serial_worker.hpp"
#include "lib/text_rules.hpp"

namespace kestrelvane {

namespace {

using platform::CredentialStore;

constexpr std::string_view STORAGE_UNAVAILABLE = "Secure credential storage unavailable";
constexpr std::string_view READ_FAILED = "Secure credential read failed";
constexpr std::string_view STORAGE_FAILED = "Secure credential storage failed";
constexpr std::string_view DELETION_FAILED = "Secure credential deletion failed";

// Limits of the system store, checked before it is called. Lengths of names
// are bytes of their UTF-8 form; the secret is counted in UTF-16 code units
// (2,560 bytes of blob).
constexpr std::size_t MAX_ACCOUNT_BYTES = 513;
constexpr std::size_t MAX_TARGET_NAME_BYTES = 32'767;
constexpr std::size_t MAX_COMMENT_BYTES = 256;
constexpr std::size_t MAX_SECRET_UTF16_UNITS = 1'280;

// Nothing reads the comment; it only tells a person browsing the store
// which layer wrote the entry.
constexpr std::string_view CREDENTIAL_COMMENT = "KestrelVane Desktop credential store 1";
static_assert(CREDENTIAL_COMMENT.size() <= MAX_COMMENT_BYTES);

Outcome reject(std::string_view text) { return Outcome::reject(std::string(text)); }

// The entry of `account`, or nothing when the store could not hold it.
std::optional<platform::CredentialEntry> entry_for(const std::string& account) {
  if (account.size() > MAX_ACCOUNT_BYTES) return std::nullopt;
  // The system stores take names as NUL-terminated strings: an embedded NUL
  // would quietly address the entry of a shorter account.
  if (account.find('\0') != std::string::npos || !is_utf8(account)) return std::nullopt;
  std::string target_name = account + "." + std::string(CREDENTIAL_SERVICE_NAME);
  if (target_name.empty() || target_name.size() > MAX_TARGET_NAME_BYTES) return std::nullopt;
  return platform::CredentialEntry{std::move(target_name), account, std::string(CREDENTIAL_COMMENT)};
}

// `text` as UTF-16LE without a terminator, or nothing when it is not valid
// UTF-8 or longer than `max_units` code units. Sized once, so the secret is
// never copied by a reallocation.
std::optional<SecretBytes> utf16le_blob(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter read = decode_utf8_at(text, at);
    if (!read.valid) return std::nullopt;
    units += utf16_units(read.code_point);
    if (units > max_units) return std::nullopt;
    at += read.length;
  }

  SecretBytes blob(units * 2);
  std::uint8_t* out = blob.data();
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter read = decode_utf8_at(text, at);
    out = encode_utf16le(read.code_point, out);
    at += read.length;
  }
  return blob;
}

// Decodes a UTF-16LE blob into a JSON string, or nothing when its size is
// odd or it holds an unpaired surrogate. The text is built in place inside
// the answer, so no other copy of it is left behind.
std::optional<json> text_of_blob(std::span<const std::uint8_t> blob) {
  std::size_t utf8_size = 0;
  for (std::size_t at = 0; at < blob.size();) {
    const DecodedCharacter read = decode_utf16le_at(blob, at);
    if (!read.valid) return std::nullopt;
    utf8_size += utf8_length(read.code_point);
    at += read.length;
  }

  json answer = json::string_t(utf8_size, '\0');
  char* out = answer.get_ref<json::string_t&>().data();
  for (std::size_t at = 0; at < blob.size();) {
    const DecodedCharacter read = decode_utf16le_at(blob, at);
    out = encode_utf8(read.code_point, out);
    at += read.length;
  }
  return answer;
}

Outcome read_credential(CredentialStore& store, const std::string& account) {
  auto entry = entry_for(account);
  if (!entry) return reject(STORAGE_UNAVAILABLE);

  platform::ReadResult found = store.read_blob(entry->target_name);
  switch (found.status) {
    case platform::ReadStatus::not_found:
      return Outcome::resolve(nullptr);
    case platform::ReadStatus::failed:
      return reject(READ_FAILED);
    case platform::ReadStatus::found:
      break;
  }
  // `found.blob` wipes itself when it goes out of scope.
  std::optional<json> text = text_of_blob(found.blob.bytes());
  if (!text) return reject(READ_FAILED);
  return Outcome::resolve(std::move(*text));
}

// Zeros the working copies of `secret` (the text and its blob) whatever the
// outcome.
Outcome write_credential(CredentialStore& store, const std::string& account, std::string& secret) {
  auto entry = entry_for(account);
  if (!entry) {
    secure_wipe(secret);
    return reject(STORAGE_UNAVAILABLE);
  }
  std::optional<SecretBytes> blob = utf16le_blob(secret, MAX_SECRET_UTF16_UNITS);
  secure_wipe(secret);
  if (!blob) return reject(STORAGE_FAILED);

  const bool written = store.write_entry(*entry, blob->bytes());
  blob->clear();
  return written ? Outcome::resolve(nullptr) : reject(STORAGE_FAILED);
}

Outcome delete_credential(CredentialStore& store, const std::string& account) {
  auto entry = entry_for(account);
  if (!entry) return reject(STORAGE_UNAVAILABLE);
  switch (store.delete_entry(entry->target_name)) {
    case platform::DeleteStatus::deleted:
    case platform::DeleteStatus::not_found:
      return Outcome::resolve(nullptr);
    case platform::DeleteStatus::failed:
      break;
  }
  return reject(DELETION_FAILED);
}

}  // namespace

void register_credential_commands(CommandDispatcher& dispatcher, std::shared_ptr<platform::CredentialStore> store,
                                  CommandDispatcher::ExecutorSource serial) {
  // The system store may take as long as it likes (a keyring that asks the
  // user to unlock it waits for them, a slow bus for its time-out), so its
  // calls never run on the window's thread. They run on a worker of their
  // own, one at a time in the order the page made them: a read that follows
  // a write sees what was written.
  if (!serial) {
    auto worker = std::make_shared<SerialWorker>();
    // Only the executor sources hold the worker: a queued call never does, so
    // the worker is never let go on its own thread.
    serial = [worker] { return worker->executor(); };
  }

  dispatcher.add_task(
      "credential_store_read",
      [store](TaskCall call) {
        auto account = call.args.text("account");
        if (call.refuse_if_failed()) return;
        call.responder.answer(read_credential(*store, *account));
      },
      serial);
  dispatcher.add_task(
      "credential_store_write",
      [store](TaskCall call) {
        auto account = call.args.text("account");
        auto secret = call.args.text("secret");
        if (call.refuse_if_failed()) return;
        call.responder.answer(write_credential(*store, *account, *secret));
      },
      serial);
  dispatcher.add_task(
      "credential_store_delete",
      [store](TaskCall call) {
        auto account = call.args.text("account");
        if (call.refuse_if_failed()) return;
        call.responder.answer(delete_credential(*store, *account));
      },
      serial);
}

}  // namespace kestrelvane
