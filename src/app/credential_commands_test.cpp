/*
 * Runs the credential commands through a real dispatcher and checks both their answers and the raw
 * bytes left in the store. The parameterised fixture repeats its tests over an in-memory store and
 * the system's own; a Backend supplies the store for the commands and a second way in for planting
 * and inspecting blobs. Separate tests cover a locked keyring, the fields of a Windows credential,
 * and the threading, where a gated store holds the commands back. Commands answer from another
 * thread, so the call helpers block on a promise that the responder fulfils.
 */
#include "app/credential_commands.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/testing/memory_credential_store.hpp"
#ifdef _WIN32
#include <windows.h>
#include <wincred.h>

#include "platform/windows/testing/credential_manager_test_support.hpp"
#include "platform/windows/wide_text.hpp"
#else
#include "platform/linux/secret_service_credential_store.hpp"
#include "platform/linux/testing/secret_service_test_support.hpp"
#endif

namespace kestrelvane {
namespace {

using platform::CredentialStore;
using Bytes = std::vector<std::uint8_t>;

// Spelled out again because the originals sit in an unnamed namespace of the implementation.
// Rewording one there, which changes what the page receives, fails these tests.
constexpr const char* UNAVAILABLE = "Secure credential storage unavailable";
constexpr const char* READ_FAILED = "Secure credential read failed";
constexpr const char* STORAGE_FAILED = "Secure credential storage failed";
constexpr const char* DELETION_FAILED = "Secure credential deletion failed";

// Uses the literal suffix, not CREDENTIAL_SERVICE_NAME: a changed service name would leave entries
// already stored under the old one unfound, and should fail here.
std::string target_of(const std::string& account) { return account + ".KestrelVane Desktop"; }

// Counts pieces, not bytes or UTF-16 units: 257 times `ü` is 514 bytes, and 640 times a fish is
// 2,560 bytes but 1,280 units.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A store backend under test, and the means to look at it the way another
// program would: bypassing the commands.
struct Backend {
  virtual ~Backend() = default;
  // Asked for more than once, by SetUp and again by TearDown, so each call must lead to the same
  // entries.
  virtual std::shared_ptr<CredentialStore> store() = 0;
  // A store of the same kind that cannot be reached, until reachable_again().
  virtual std::shared_ptr<CredentialStore> unreachable_store() = 0;
  // Does nothing by default, which suits a backend whose unreachable store is a separate object
  // and leaves the working one untouched.
  virtual void reachable_again() {}
  // The blobs of every entry filed under `target_name`.
  virtual std::vector<Bytes> blobs(const std::string& target_name) = 0;
  // Skips the commands' conversion and limits, so a test can store bytes that no write command
  // would produce, such as a blob of odd size.
  virtual void plant(const std::string& target_name, const Bytes& blob) = 0;
  // Why this store cannot hold the longest accounts, when it cannot.
  virtual std::optional<std::string> long_accounts_unsupported() { return std::nullopt; }
};

struct MemoryBackend : Backend {
  std::shared_ptr<platform::MemoryCredentialStore> memory = std::make_shared<platform::MemoryCredentialStore>();

  std::shared_ptr<CredentialStore> store() override { return memory; }
  std::shared_ptr<CredentialStore> unreachable_store() override {
    // A second store, so that `memory` stays available and blobs() can still look into it while
    // the commands are failing.
    auto down = std::make_shared<platform::MemoryCredentialStore>();
    down->set_available(false);
    return down;
  }
  // Reports one blob at most, so the tests' checks for a single entry can only catch duplicates on
  // a backend that may return several.
  std::vector<Bytes> blobs(const std::string& target_name) override {
    auto found = memory->find(target_name);
    if (!found) return {};
    return {found->blob};
  }
  void plant(const std::string& target_name, const Bytes& blob) override { memory->plant(target_name, blob); }
};

#ifdef _WIN32
// The Windows Credential Manager of the user running the tests.
struct CredentialManagerBackend : Backend {
  std::shared_ptr<CredentialStore> manager = platform::make_system_credential_store();

  std::shared_ptr<CredentialStore> store() override { return manager; }
  std::shared_ptr<CredentialStore> unreachable_store() override {
    return platform::windows::testing::unreachable_credential_manager();
  }
  std::vector<Bytes> blobs(const std::string& target_name) override {
    return platform::windows::testing::raw_credential_blobs(target_name);
  }
  void plant(const std::string& target_name, const Bytes& blob) override {
    // A failed ASSERT leaves only this function. The test goes on, already marked as failed.
    ASSERT_TRUE(platform::windows::testing::plant_raw_credential(target_name, blob));
  }
  std::optional<std::string> long_accounts_unsupported() override {
    return platform::windows::testing::long_target_names_unsupported();
  }
};
#else
struct SecretServiceBackend : Backend {
  std::shared_ptr<CredentialStore> service = std::make_shared<platform::SecretServiceCredentialStore>();

  std::shared_ptr<CredentialStore> store() override { return service; }
  // Lives as long as the service is to stay out of reach: unreachable_store() fills it before
  // creating its store, and reachable_again() destroys it.
  std::optional<platform::testing::ScopedUnreachableSecretService> unreachable;

  std::shared_ptr<CredentialStore> unreachable_store() override {
    unreachable.emplace();
    return std::make_shared<platform::SecretServiceCredentialStore>();
  }
  void reachable_again() override { unreachable.reset(); }
  std::vector<Bytes> blobs(const std::string& target_name) override {
    // Collects every item found under the name, so a write that added a second item instead of
    // replacing the first shows up as two blobs.
    std::vector<Bytes> found;
    for (auto& item : platform::testing::raw_items(target_name)) found.push_back(std::move(item.secret));
    return found;
  }
  void plant(const std::string& target_name, const Bytes& blob) override {
    ASSERT_TRUE(platform::testing::plant_raw_item(target_name, blob));
  }
};
#endif

// The three commands behind a real dispatcher, over one backend. Accounts
// carry a per-process prefix and are deleted afterwards, so that runs never
// meet each other's entries in a shared store.
class CredentialCommands : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip or fatal failure here returns before `backend` is set. GoogleTest then passes over the
  // test body but still calls TearDown.
  void SetUp() override {
#ifdef _WIN32
    if (GetParam() == "CredentialManager") {
      backend = std::make_unique<CredentialManagerBackend>();
    } else {
      backend = std::make_unique<MemoryBackend>();
    }
#else
    if (GetParam() == "SecretService") {
      if (!platform::testing::secret_service_tests_enabled()) {
        GTEST_SKIP() << "runs only inside tests/support/with-secret-service or with KV_REQUIRE_SECRET_SERVICE=1";
      }
      if (!platform::testing::secret_service_reachable()) {
        // Where the service is required, its absence has to fail the run; a skip would let the
        // whole system backend go untested unnoticed.
        if (platform::testing::secret_service_required()) FAIL() << "no Secret Service is reachable";
        GTEST_SKIP() << "no Secret Service is reachable";
      }
      backend = std::make_unique<SecretServiceBackend>();
    } else {
      backend = std::make_unique<MemoryBackend>();
    }
#endif
    use_store(backend->store());
  }

  // The order matters: the store must be reachable again before the deletions, or the entries
  // would stay behind. They go straight to the backend's store, because the dispatcher may still
  // be bound to an unreachable one. Results are ignored, as many tests have already deleted their
  // entries.
  void TearDown() override {
    if (!backend) return;
    backend->reachable_again();
    for (const auto& name : accounts) backend->store()->delete_entry(target_of(name));
  }

  // The registered handlers capture their store, so changing it takes a new dispatcher. No
  // executor is passed, which gives each registration a worker of its own.
  void use_store(std::shared_ptr<CredentialStore> store) {
    dispatcher = std::make_unique<CommandDispatcher>(state, runtime.get_executor());
    register_credential_commands(*dispatcher, std::move(store));
  }

  // Notes the name for TearDown and returns it: in process 1234, `blob` becomes
  // `kv-test-1234-blob`. The same argument gives the same account again, which lets a test return
  // to an earlier entry; the repeated deletion at the end is harmless.
  std::string account(std::string_view name) {
    accounts.push_back("kv-test-" + std::to_string(::getpid()) + "-" + std::string(name));
    return accounts.back();
  }

  // Blocks until the command has answered. The promise is shared with the responder's callback
  // because this function can wake and return while set_value is still finishing on the other
  // thread.
  Outcome call(const std::string& command, json args) {
    auto answer = std::make_shared<std::promise<Outcome>>();
    Responder responder([answer](Outcome o) { answer->set_value(std::move(o)); });
    // An unregistered command would never call the responder, so waiting for it would hang the
    // run; report it and return instead.
    if (!dispatcher->invoke_handler(command, CallPayload{std::move(args)}, responder)) {
      ADD_FAILURE() << command << " is not registered";
      return Outcome::reject("not registered");
    }
    return answer->get_future().get();
  }
  Outcome read(const std::string& name) { return call("credential_store_read", {{"account", name}}); }
  Outcome write(const std::string& name, const std::string& secret) {
    return call("credential_store_write", {{"account", name}, {"secret", secret}});
  }
  Outcome remove(const std::string& name) { return call("credential_store_delete", {{"account", name}}); }

  static void expect_resolved(const Outcome& outcome, const json& value, const std::string& what) {
    EXPECT_TRUE(outcome.ok) << what << ": rejected with " << outcome.value.dump();
    EXPECT_EQ(outcome.value, value) << what;
  }
  static void expect_rejected(const Outcome& outcome, const char* text, const std::string& what) {
    EXPECT_FALSE(outcome.ok) << what << ": resolved with " << outcome.value.dump();
    EXPECT_EQ(outcome.value, json(text)) << what;
  }

  // The dispatcher is built from `runtime` and `state`, so they are declared before it and
  // destroyed after it. The io_context is never run: the credential commands answer from their own
  // serial executor.
  boost::asio::io_context runtime;
  ManagedState state;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::vector<std::string> accounts;
};

TEST_P(CredentialCommands, StoresTextsExactly) {
  struct Case {
    const char* what;
    std::string secret;
  };
  // The limit counts UTF-16 units, not bytes: 1,280 times `é` is 2,560 bytes of UTF-8 and still
  // fits, and 640 fish at two units each reach it exactly. The text with a NUL gives its length, 6
  // + 1 + 5 = 12, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"empty text", ""},
      {"line breaks and tabs", "first\nsecond\r\nthird\tfourth\n"},
      {"non-Latin letters", "Grüße · Привет · 你好 · مرحبا · שלום"},
      {"trailing and leading space", "  padded secret "},
      {"characters outside the Basic Multilingual Plane", "fish 🐟 plant 🌱 clef 𝄞"},
      {"JSON record", R"({"token":"a\"b\\c","expiresAt":"2026-12-13T18:00:00Z"})"},
      {"embedded NUL", std::string("before\0after", 12)},
      {"exactly 1,280 UTF-16 units", repeat("x", 1280)},
      {"1,280 units of two-byte UTF-8", repeat("é", 1280)},
      {"640 astral characters (1,280 units)", repeat("🐟", 640)},
  };
  for (const auto& c : cases) {
    const std::string name = account(c.what);
    expect_resolved(write(name, c.secret), nullptr, c.what);
    expect_resolved(read(name), c.secret, c.what);
    // Holds for the empty text too: it is an entry with an empty blob, distinct from a missing
    // one, which reads as null.
    EXPECT_EQ(backend->blobs(target_of(name)).size(), 1u) << c.what;
  }
}

TEST_P(CredentialCommands, StoresTheSecretAsUtf16LittleEndianWithoutTerminator) {
  const std::string name = account("blob");
  expect_resolved(write(name, "Aé🐟"), nullptr, "write");
  // `A` is 41 00 and `é` (U+00E9) is E9 00. The fish is U+1F41F; less 0x10000 that leaves 0xF41F,
  // whose upper bits 0x3D give D83D and lower ten bits 0x1F give DC1F, each stored low byte first.
  const std::vector<Bytes> expected = {{0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x1F, 0xDC}};
  EXPECT_EQ(backend->blobs(target_of(name)), expected);
}

TEST_P(CredentialCommands, ConvertsAtTheEdgesOfTheSurrogateRanges) {
  struct Case {
    const char* what;
    std::string text;
    Bytes blob;
  };
  // U+D7FF and U+E000 border the surrogate range and take one unit each. U+10000 is the first to
  // need a pair, D800 DC00, and U+10FFFF the last, DBFF DFFF.
  const std::vector<Case> cases = {
      {"NUL", std::string(1, '\0'), {0x00, 0x00}},
      {"last before the surrogates", "\uD7FF", {0xFF, 0xD7}},
      {"first after the surrogates", "\uE000", {0x00, 0xE0}},
      {"last of the BMP", "\uFFFF", {0xFF, 0xFF}},
      {"first astral", "\U00010000", {0x00, 0xD8, 0x00, 0xDC}},
      {"last astral", "\U0010FFFF", {0xFF, 0xDB, 0xFF, 0xDF}},
  };
  // Each direction is checked against fixed bytes under its own account. A plain round trip would
  // also pass if encoder and decoder shared the same mistake.
  for (const auto& c : cases) {
    const std::string written = account(std::string("written ") + c.what);
    expect_resolved(write(written, c.text), nullptr, c.what);
    EXPECT_EQ(backend->blobs(target_of(written)), std::vector<Bytes>{c.blob}) << c.what;

    const std::string planted = account(std::string("planted ") + c.what);
    backend->plant(target_of(planted), c.blob);
    expect_resolved(read(planted), c.text, c.what);
  }
}

TEST_P(CredentialCommands, AcceptsTheEmptyAccountAndAccountsUpTo513Bytes) {
  // The empty account is the entry ".KestrelVane Desktop". It is not
  // prefixed, so clean it up here.
  expect_resolved(write("", "for nobody"), nullptr, "empty account");
  EXPECT_EQ(backend->blobs(".KestrelVane Desktop").size(), 1u);
  expect_resolved(read(""), "for nobody", "empty account");
  expect_resolved(remove(""), nullptr, "empty account");
  expect_resolved(read(""), nullptr, "empty account after delete");

  // Comes after the checks of the empty account, so those have already run on a store that cannot
  // take long names.
  if (auto why = backend->long_accounts_unsupported()) GTEST_SKIP() << *why;
  const std::string prefix = account("");
  // Fills up to 513 bytes whatever the length of the process id. A 13-byte prefix leaves 500
  // bytes, so 250 `ü`; a 12-byte prefix leaves 501, so 250 `ü` and one `a` for the odd byte.
  for (const std::string& name : {prefix + repeat("a", 513 - prefix.size()),
                                  prefix + repeat("ü", (513 - prefix.size()) / 2) + repeat("a", (513 - prefix.size()) % 2)}) {
    ASSERT_EQ(name.size(), 513u);
    // These names do not come from account(), so they are noted by hand; TearDown then removes
    // them even if a check below fails.
    accounts.push_back(name);
    expect_resolved(write(name, "long account"), nullptr, "513-byte account");
    expect_resolved(read(name), "long account", "513-byte account");
    expect_resolved(remove(name), nullptr, "513-byte account");
  }
}

TEST_P(CredentialCommands, RefusesAccountsTheStoreCannotHold) {
  const std::string prefix = account("");
  struct Case {
    const char* what;
    std::string account;
    bool searchable;  // a name the store can be searched for (valid UTF-8)
  };
  const std::vector<Case> cases = {
      {"514 bytes", prefix + repeat("a", 514 - prefix.size()), true},
      // 257 two-byte letters: few characters, too many bytes.
      {"514 bytes of two-byte letters", repeat("ü", 257), true},
      {"embedded NUL", prefix + std::string("a\0b", 3), true},
      {"invalid UTF-8", prefix + "\xC3\x28", false},
  };
  for (const auto& c : cases) {
    expect_rejected(write(c.account, "secret"), UNAVAILABLE, std::string("write, ") + c.what);
    expect_rejected(read(c.account), UNAVAILABLE, std::string("read, ") + c.what);
    expect_rejected(remove(c.account), UNAVAILABLE, std::string("delete, ") + c.what);
    // The refusal alone does not show that the store was left alone, so the raw entries are looked
    // up as well, except under a name that is not valid UTF-8.
    if (c.searchable) EXPECT_TRUE(backend->blobs(target_of(c.account)).empty()) << c.what;
  }
  // The NUL-shortened name must not have reached the store either.
  EXPECT_TRUE(backend->blobs(target_of(prefix + "a")).empty());
  // Cut at its NUL, the full target name loses the service suffix too and ends as the prefix plus
  // `a`, so that bare name is looked up as well.
  EXPECT_TRUE(backend->blobs(prefix + "a").empty());
}

TEST_P(CredentialCommands, RefusesSecretsOver1280Utf16UnitsAndKeepsTheOldEntry) {
  struct Case {
    const char* what;
    std::string secret;
  };
  // The mixed cases pass the limit by a single unit: 640 × 2 + 1 and 639 + 321 × 2 both make
  // 1,281. Invalid UTF-8 gets the same answer as an overlong secret, since the conversion reports
  // both as no blob.
  const std::vector<Case> cases = {
      {"1,281 units", repeat("x", 1281)},
      {"640 astral characters and one more unit", repeat("🐟", 640) + "x"},
      {"639 BMP units and 321 astral characters", repeat("x", 639) + repeat("🐟", 321)},
      {"very long", repeat("x", 100'000)},
      {"invalid UTF-8", "ok\xED\xA0\x80"},  // an encoded surrogate
  };
  const std::string name = account("limit");
  expect_resolved(write(name, "old secret"), nullptr, "first write");
  for (const auto& c : cases) {
    expect_rejected(write(name, c.secret), STORAGE_FAILED, c.what);
    // The old text survives because the secret is converted in full before the store is called, so
    // a refused one never replaces anything.
    expect_resolved(read(name), "old secret", c.what);
  }
  EXPECT_EQ(backend->blobs(target_of(name)).size(), 1u);

  const std::string fresh = account("limit-fresh");
  expect_rejected(write(fresh, repeat("x", 1281)), STORAGE_FAILED, "no old entry");
  // Null means that no entry exists; an entry left empty or cut short by the refused write would
  // read as a string.
  expect_resolved(read(fresh), nullptr, "no old entry");
}

TEST_P(CredentialCommands, MissingAccountsReadNullAndDeleteQuietly) {
  const std::string name = account("missing");
  expect_resolved(read(name), nullptr, "never written");
  // The store reports a missing entry separately from a deleted one, but the command answers null
  // for both, so the page may repeat a delete freely.
  expect_resolved(remove(name), nullptr, "delete of nothing");
  expect_resolved(remove(name), nullptr, "second delete of nothing");

  expect_resolved(write(name, "first"), nullptr, "write");
  expect_resolved(write(name, "second"), nullptr, "overwrite");
  expect_resolved(read(name), "second", "after overwrite");
  EXPECT_EQ(backend->blobs(target_of(name)).size(), 1u) << "writing twice must leave one entry";

  expect_resolved(remove(name), nullptr, "delete");
  expect_resolved(read(name), nullptr, "after delete");
  EXPECT_TRUE(backend->blobs(target_of(name)).empty());
  expect_resolved(remove(name), nullptr, "delete again");
}

TEST_P(CredentialCommands, ForeignBlobsThatAreNoUtf16FailEveryReadAndStayUntilReplaced) {
  struct Case {
    const char* what;
    Bytes blob;
  };
  // D83D is a high surrogate and must be followed by a low one, DC00 to DFFF. Here it meets 0041,
  // the end of the blob or another D83D; DC1F comes with no high one before it, and the first two
  // blobs end inside a unit.
  const std::vector<Case> cases = {
      {"odd size", {0x41, 0x00, 0x42}},
      {"single byte", {0x41}},
      {"high surrogate then a letter", {0x3D, 0xD8, 0x41, 0x00}},
      {"high surrogate at the end", {0x41, 0x00, 0x3D, 0xD8}},
      {"lone low surrogate", {0x1F, 0xDC, 0x41, 0x00}},
      {"two high surrogates", {0x3D, 0xD8, 0x3D, 0xD8}},
  };
  for (const auto& c : cases) {
    const std::string name = account(c.what);
    backend->plant(target_of(name), c.blob);
    expect_rejected(read(name), READ_FAILED, c.what);
    // The second read shows that the first neither removed nor repaired the entry.
    expect_rejected(read(name), READ_FAILED, std::string(c.what) + ", again");
    EXPECT_EQ(backend->blobs(target_of(name)), std::vector<Bytes>{c.blob}) << c.what << ": the entry must stay";
  }

  // The same argument as in the loop gives the same account, so this write meets the blob planted
  // there.
  const std::string healed = account("odd size");
  expect_resolved(write(healed, "fresh"), nullptr, "overwrite a foreign entry");
  expect_resolved(read(healed), "fresh", "after overwrite");
  EXPECT_EQ(backend->blobs(target_of(healed)).size(), 1u) << "the write must replace the foreign entry";

  const std::string removed = account("single byte");
  expect_resolved(remove(removed), nullptr, "delete a foreign entry");
  expect_resolved(read(removed), nullptr, "after delete");
}

TEST_P(CredentialCommands, UnreachableStoreGivesTheFixedFailureTexts) {
  const std::string name = account("unreachable");
  // From here on the commands use the failing store. TearDown undoes this through
  // reachable_again() before it cleans up.
  use_store(backend->unreachable_store());
  expect_rejected(read(name), READ_FAILED, "read");
  expect_rejected(write(name, "secret"), STORAGE_FAILED, "write");
  expect_rejected(remove(name), DELETION_FAILED, "delete");
  // Limits are checked before the store is called.
  expect_rejected(read(repeat("a", 514)), UNAVAILABLE, "read, long account");
  EXPECT_TRUE(backend->blobs(target_of(name)).empty());
}

TEST_P(CredentialCommands, RefusedArgumentsStoreNothing) {
  const std::string name = account("arguments");
  // The arguments are checked before the handler touches the store, so the rejection carries the
  // dispatcher's text and not one of the four credential texts.
  Outcome missing = call("credential_store_write", {{"account", name}});
  expect_rejected(missing, "invalid args `secret` for command `credential_store_write`: command credential_store_write "
                           "missing required key secret",
                  "missing secret");
  // Only the refusal is checked for a number in place of a text, not its wording.
  Outcome wrong = call("credential_store_write", {{"account", name}, {"secret", 42}});
  EXPECT_FALSE(wrong.ok);
  Outcome read_without = call("credential_store_read", json::object());
  expect_rejected(read_without, "invalid args `account` for command `credential_store_read`: command "
                                "credential_store_read missing required key account",
                  "read without account");
  EXPECT_TRUE(backend->blobs(target_of(name)).empty());
}

#ifndef _WIN32
// A keyring that is locked (the session locked it, or it was never opened
// since log-in) and cannot be unlocked here: this service has no prompter,
// so every unlock it is asked for fails, as a dismissed prompt does. No
// command may then pass a locked entry off as missing or as deleted.
class CredentialCommandsOnSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::secret_service_tests_enabled()) {
      GTEST_SKIP() << "runs only inside tests/support/with-secret-service or with KV_REQUIRE_SECRET_SERVICE=1";
    }
    if (!platform::testing::secret_service_reachable()) {
      if (platform::testing::secret_service_required()) FAIL() << "no Secret Service is reachable";
      GTEST_SKIP() << "no Secret Service is reachable";
    }
    // `store` is created with the fixture, before this runs; only the registration waits for the
    // checks above.
    register_credential_commands(dispatcher, store);
  }
  void TearDown() override {
    // A locked keyring refuses the deletion below, and it would stay locked for the tests that
    // follow, so it is unlocked first.
    if (platform::testing::default_collection_locked()) {
      EXPECT_TRUE(platform::testing::unlock_default_collection()) << "later tests need the keyring unlocked";
    }
    store->delete_entry(target_of(name));
  }

  // Relies on SetUp having registered the command, since the wait ends only when the responder is
  // called.
  Outcome call(const std::string& command, json args) {
    auto answer = std::make_shared<std::promise<Outcome>>();
    Responder responder([answer](Outcome o) { answer->set_value(std::move(o)); });
    dispatcher.invoke_handler(command, CallPayload{std::move(args)}, responder);
    return answer->get_future().get();
  }

  // Initialisers run in declaration order: `dispatcher` takes `state` and the executor of
  // `runtime`, so both must stand above it.
  const std::string name = "kv-test-" + std::to_string(::getpid()) + "-locked";
  boost::asio::io_context runtime;
  ManagedState state;
  std::shared_ptr<CredentialStore> store = std::make_shared<platform::SecretServiceCredentialStore>();
  CommandDispatcher dispatcher{state, runtime.get_executor()};
};

TEST_F(CredentialCommandsOnSecretService, LockedEntriesAreNeitherMissingNorDeleted) {
  const json account = {{"account", name}};
  // Comparing the value is enough: a write that succeeds answers null, while a rejection carries
  // its text.
  ASSERT_EQ(call("credential_store_write", {{"account", name}, {"secret", "session record"}}).value, nullptr);
  ASSERT_TRUE(platform::testing::lock_default_collection());
  ASSERT_TRUE(platform::testing::default_collection_locked());

  struct Case {
    const char* command;
    json args;
    const char* failure;
  };
  // A null `failure` marks a case with two acceptable results. For an entry that was never
  // written, the service may fail or find nothing, so the loop takes either a rejection or null.
  const Case cases[] = {
      {"credential_store_read", account, READ_FAILED},
      {"credential_store_delete", account, DELETION_FAILED},
      {"credential_store_write", {{"account", name}, {"secret", "replacement"}}, STORAGE_FAILED},
      // An entry of the locked keyring the page never wrote: still not
      // known to be missing.
      {"credential_store_delete", {{"account", name + "-other"}}, nullptr},
  };
  for (const Case& c : cases) {
    Outcome outcome = call(c.command, c.args);
    if (c.failure) {
      EXPECT_FALSE(outcome.ok) << c.command << " answered " << outcome.value.dump() << " on a locked keyring";
      EXPECT_EQ(outcome.value, json(c.failure)) << c.command;
    } else {
      EXPECT_TRUE(!outcome.ok || outcome.value.is_null()) << c.command;
    }
  }

  // The person unlocks the keyring later: the entry is there, unchanged, as
  // the failed delete said.
  ASSERT_TRUE(platform::testing::unlock_default_collection());
  EXPECT_EQ(call("credential_store_read", account).value, "session record");
  EXPECT_EQ(call("credential_store_delete", account).value, nullptr);
  // Checks `ok` as well as null, so that a missing entry is told apart from a failed read.
  Outcome gone = call("credential_store_read", account);
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.value, nullptr);
}
#endif  // !_WIN32

#ifdef _WIN32
// The fields of the credential behind one account, as the Credential Manager
// keeps them.
TEST(CredentialCommandsOnWindows, WritesAGenericEnterpriseCredentialNamedAfterAccountAndService) {
  boost::asio::io_context runtime;
  ManagedState state;
  CommandDispatcher dispatcher(state, runtime.get_executor());
  register_credential_commands(dispatcher, platform::make_system_credential_store());
  const std::string account = "kv-fields-" + std::to_string(GetCurrentProcessId());
  // The credential commands answer from their own thread: wait for it.
  auto answered = std::make_shared<std::promise<Outcome>>();
  Responder responder([answered](Outcome o) { answered->set_value(std::move(o)); });
  dispatcher.invoke_handler("credential_store_write", CallPayload{{{"account", account}, {"secret", "s3cret"}}},
                            responder);
  const std::optional<Outcome> answer = answered->get_future().get();
  ASSERT_TRUE(answer && answer->ok);

  const std::wstring target = *platform::windows::to_wide(account + ".KestrelVane Desktop");
  PCREDENTIALW credential = nullptr;
  // CredReadW allocates the record, and the pointers in it stay valid until CredFree, so every
  // field is checked or copied before that call.
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(credential->Flags, 0u);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(credential->TargetName), target);
  // Asserted, not just expected, because the next line reads through the pointer.
  ASSERT_NE(credential->UserName, nullptr);
  EXPECT_EQ(platform::windows::to_utf8(credential->UserName), account);
  EXPECT_TRUE(credential->TargetAlias == nullptr || credential->TargetAlias[0] == L'\0');
  ASSERT_NE(credential->Comment, nullptr);
  const std::size_t comment_length = std::wstring(credential->Comment).size();
  EXPECT_GT(comment_length, 0u);
  EXPECT_LE(comment_length, 256u);
  EXPECT_EQ(credential->AttributeCount, 0u);
  const std::vector<std::uint8_t> blob(credential->CredentialBlob,
                                       credential->CredentialBlob + credential->CredentialBlobSize);
  // Six letters make twelve bytes, with no terminator after them.
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{'s', 0, '3', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0}));
  CredFree(credential);
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}
#endif

// A store whose every operation first waits at a gate, and that notes on
// which thread and in which order it was called.
class GatedStore final : public CredentialStore {
 public:
  // A shared_future, because each store operation waits on the gate, not just the first; once
  // opened, it lets all later ones through at once.
  explicit GatedStore(std::shared_future<void> gate) : gate_(std::move(gate)) {}

  platform::ReadResult read_blob(const std::string& target_name) override {
    note("read");
    return memory_.read_blob(target_name);
  }
  bool write_entry(const platform::CredentialEntry& entry, std::span<const std::uint8_t> blob) override {
    note("write");
    return memory_.write_entry(entry, blob);
  }
  platform::DeleteStatus delete_entry(const std::string& target_name) override {
    note("delete");
    return memory_.delete_entry(target_name);
  }

  std::vector<std::string> calls() {
    // Returns a copy made under the lock, as the worker may be adding to the list meanwhile.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void note(const char* what) {
    // Waits before taking the mutex. Holding it here would block the test's call to calls(), which
    // comes before the gate is opened, and neither thread could go on.
    gate_.wait();
    std::lock_guard lock(mutex_);
    calls_.emplace_back(what);
    threads_.push_back(std::this_thread::get_id());
  }

  std::shared_future<void> gate_;
  // Used outside the mutex, so it relies on the commands reaching the store one at a time.
  platform::MemoryCredentialStore memory_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

// A keyring that waits for the person to unlock it must not hold up the
// caller (the window's thread): the calls return at once and answer later,
// in the order they were made.
TEST(CredentialCommandsThreading, CallsReturnAtOnceAndAnswerInTheirOrder) {
  std::promise<void> open_gate;
  auto store = std::make_shared<GatedStore>(open_gate.get_future().share());
  boost::asio::io_context runtime;
  ManagedState state;
  CommandDispatcher dispatcher(state, runtime.get_executor());
  register_credential_commands(dispatcher, store);

  struct Call {
    const char* command;
    json args;
    Outcome expected;
  };
  // The fifth call lacks its account and never reaches the store, yet its answer must wait its
  // turn. So seven calls give seven answers but only six store operations. The reads between the
  // writes return `one` and then `two` only if nothing overtakes.
  const std::vector<Call> calls = {
      {"credential_store_write", {{"account", "a"}, {"secret", "one"}}, Outcome::resolve(nullptr)},
      {"credential_store_read", {{"account", "a"}}, Outcome::resolve("one")},
      {"credential_store_write", {{"account", "a"}, {"secret", "two"}}, Outcome::resolve(nullptr)},
      {"credential_store_read", {{"account", "a"}}, Outcome::resolve("two")},
      {"credential_store_read", json::object(),
       Outcome::reject("invalid args `account` for command `credential_store_read`: command credential_store_read "
                       "missing required key account")},
      {"credential_store_delete", {{"account", "a"}}, Outcome::resolve(nullptr)},
      {"credential_store_read", {{"account", "a"}}, Outcome::resolve(nullptr)},
  };
  std::mutex mutex;
  std::vector<std::pair<std::size_t, Outcome>> answers;
  std::promise<void> all_answered;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Runs on the worker's thread and refers to the locals above, which stay alive because the
    // test waits for the last answer. `i` is copied, as the loop variable changes.
    Responder responder([&, i](Outcome o) {
      std::lock_guard lock(mutex);
      answers.emplace_back(i, std::move(o));
      if (answers.size() == calls.size()) all_answered.set_value();
    });
    ASSERT_TRUE(dispatcher.invoke_handler(calls[i].command, CallPayload{calls[i].args}, responder));
  }
  {
    // The lock ends with this block. If it were still held when the gate opens, the responders
    // could not record their answers and the wait below would never return.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty()) << "a call answered while the store was still held at its gate";
  }
  EXPECT_TRUE(store->calls().empty());

  open_gate.set_value();
  all_answered.get_future().wait();
  // The last responder sets all_answered while it holds the mutex, so taking the mutex here also
  // waits for it to let go.
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(answers[i].first, i) << "answers out of call order";
    EXPECT_EQ(answers[i].second.ok, calls[answers[i].first].expected.ok) << calls[i].command;
    EXPECT_EQ(answers[i].second.value, calls[answers[i].first].expected.value) << calls[i].command;
  }
  EXPECT_EQ(store->calls(), (std::vector<std::string>{"write", "read", "write", "read", "delete", "read"}));
  // The calls were made from this thread, so a matching id would mean that a store operation had
  // held up its caller.
  for (std::thread::id id : store->threads()) EXPECT_NE(id, std::this_thread::get_id());
}

#ifdef _WIN32
// Must equal the name that SetUp compares with: SetUp gives any other parameter the in-memory
// backend.
constexpr const char* SYSTEM_BACKEND = "CredentialManager";
#else
constexpr const char* SYSTEM_BACKEND = "SecretService";
#endif
// The parameter serves as the test name's suffix, as in `StoresTextsExactly/Memory`. GoogleTest
// allows only letters, digits and underscores there, so backend names must keep to them.
INSTANTIATE_TEST_SUITE_P(Backends, CredentialCommands, ::testing::Values("Memory", SYSTEM_BACKEND),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kestrelvane
