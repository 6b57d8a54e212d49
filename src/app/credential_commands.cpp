#include "app/credential_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <boost/locale/utf.hpp>

#include "lib/secure_memory.hpp"
#include "lib/serial_worker.hpp"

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

using Utf8 = boost::locale::utf::utf_traits<char>;
using Utf16 = boost::locale::utf::utf_traits<char16_t>;

bool is_code_point(boost::locale::utf::code_point c) {
  return c != boost::locale::utf::illegal && c != boost::locale::utf::incomplete;
}

bool is_valid_utf8(std::string_view text) {
  for (auto p = text.begin(); p != text.end();) {
    if (!is_code_point(Utf8::decode(p, text.end()))) return false;
  }
  return true;
}

Outcome reject(std::string_view text) { return Outcome::reject(std::string(text)); }

// The entry of `account`, or nothing when the store could not hold it.
std::optional<platform::CredentialEntry> entry_for(const std::string& account) {
  if (account.size() > MAX_ACCOUNT_BYTES) return std::nullopt;
  // The system stores take names as NUL-terminated strings: an embedded NUL
  // would quietly address the entry of a shorter account.
  if (account.find('\0') != std::string::npos || !is_valid_utf8(account)) return std::nullopt;
  std::string target_name = account + "." + std::string(CREDENTIAL_SERVICE_NAME);
  if (target_name.empty() || target_name.size() > MAX_TARGET_NAME_BYTES) return std::nullopt;
  return platform::CredentialEntry{std::move(target_name), account, std::string(CREDENTIAL_COMMENT)};
}

// `text` as UTF-16LE without a terminator, or nothing when it is not valid
// UTF-8 or longer than `max_units` code units. Sized once, so the secret is
// never copied by a reallocation.
std::optional<SecretBytes> encode_utf16le(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  for (auto p = text.begin(); p != text.end();) {
    const auto c = Utf8::decode(p, text.end());
    if (!is_code_point(c)) return std::nullopt;
    units += static_cast<std::size_t>(Utf16::width(c));
    if (units > max_units) return std::nullopt;
  }

  SecretBytes blob(units * 2);
  std::uint8_t* out = blob.data();
  char16_t pair[2] = {};
  for (auto p = text.begin(); p != text.end();) {
    char16_t* end = Utf16::encode(Utf8::decode(p, text.end()), pair);
    for (char16_t* unit = pair; unit != end; ++unit) {
      *out++ = static_cast<std::uint8_t>(*unit & 0xFF);
      *out++ = static_cast<std::uint8_t>(*unit >> 8);
    }
  }
  secure_wipe(pair, sizeof pair);
  return blob;
}

// Decodes a UTF-16LE blob into a JSON string, or nothing when its size is
// odd or it holds an unpaired surrogate. The text is built in place inside
// the answer, so no other copy of it is left behind.
std::optional<json> decode_utf16le(std::span<const std::uint8_t> blob) {
  if (blob.size() % 2 != 0) return std::nullopt;
  const std::size_t count = blob.size() / 2;
  auto unit = [blob](std::size_t i) {
    return static_cast<char16_t>(blob[2 * i] | (static_cast<unsigned>(blob[2 * i + 1]) << 8));
  };
  // The code point starting at unit `i`, advancing `i`; illegal for an
  // unpaired surrogate.
  auto next = [&](std::size_t& i) -> boost::locale::utf::code_point {
    const char16_t first = unit(i++);
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first > 0xDBFF || i == count) return boost::locale::utf::illegal;
    const char16_t second = unit(i++);
    if (second < 0xDC00 || second > 0xDFFF) return boost::locale::utf::illegal;
    return 0x10000 + ((static_cast<boost::locale::utf::code_point>(first) - 0xD800) << 10) + (second - 0xDC00);
  };

  std::size_t utf8_size = 0;
  for (std::size_t i = 0; i < count;) {
    const auto c = next(i);
    if (!is_code_point(c)) return std::nullopt;
    utf8_size += static_cast<std::size_t>(Utf8::width(c));
  }

  json answer = json::string_t(utf8_size, '\0');
  auto out = answer.get_ref<json::string_t&>().begin();
  for (std::size_t i = 0; i < count;) out = Utf8::encode(next(i), out);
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
  std::optional<json> text = decode_utf16le(found.blob.bytes());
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
  std::optional<SecretBytes> blob = encode_utf16le(secret, MAX_SECRET_UTF16_UNITS);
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
