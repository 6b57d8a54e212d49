// A secret that arrives in a command call, or that a call answers, leaves
// nothing behind: no block of memory that this program lets go of while the
// host's command bridge reads the call's text, refuses it, answers it itself
// or runs it, and answers the page, still holds a piece of the secret; and
// neither does a stack the call ran on, once the call is over. This test
// program replaces the C library's free (where operator delete and g_free
// end) to look into every block as it is let go, so it runs apart from the
// other tests; the calls run on stacks the test owns, searched afterwards.
#include <elf.h>
#include <glib.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/credential_commands.hpp"
#include "lib/command_dispatcher.hpp"
#include "lib/command_envelope.hpp"
#include "lib/page_answer.hpp"
#include "lib/page_json.hpp"
#include "lib/parked_bytes_store.hpp"
#include "lib/secure_memory.hpp"
#include "platform/linux/command_bridge.hpp"
#include "platform/testing/memory_credential_store.hpp"

extern "C" void __libc_free(void* block);
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

// A secret in its two forms: as stored, and escaped inside a JSON text. Both
// are in static storage, so that making them leaves no copy on the heap.
struct Secret {
  const char* what;
  std::string_view text;
  std::string_view in_json;
};

// A session record as the page stores it, longer than the call's other
// texts and with characters that a JSON text escapes.
const char LONG_TEXT[] = R"({"accessToken":"kv-secret-3e9b1d7f5a2c4e6b8d0f1a3c5e7b9d2f","refresh":"a\b/7c41e09d2b"})";
const char LONG_IN_JSON[] =
    R"({\"accessToken\":\"kv-secret-3e9b1d7f5a2c4e6b8d0f1a3c5e7b9d2f\",\"refresh\":\"a\\b/7c41e09d2b\"})";
// Short enough for a text's own small buffer (15 bytes), which a text moved
// out of keeps; with a character that a JSON text escapes.
const char SHORT_TEXT[] = R"(k"v/7c41e09d2b)";
const char SHORT_IN_JSON[] = R"(k\"v/7c41e09d2b)";
static_assert(sizeof SHORT_TEXT - 1 <= 15);

const Secret SECRETS[] = {
    {"a long secret", LONG_TEXT, LONG_IN_JSON},
    {"a short secret", SHORT_TEXT, SHORT_IN_JSON},
};

// A piece this long counts: a block left with part of the secret (by a
// buffer that grew, say) gives that part away all the same.
constexpr std::size_t PIECE = 12;
std::atomic<bool> looking{false};
std::atomic<const Secret*> sought{nullptr};
std::atomic<int> blocks_with_secret{0};

bool holds_a_piece(const void* block, std::size_t size, std::string_view secret) noexcept {
  for (std::size_t at = 0; at + PIECE <= secret.size(); ++at) {
    if (::memmem(block, size, secret.data() + at, PIECE)) return true;
  }
  return false;
}

void look_into(const void* block, std::size_t size) noexcept {
  if (!block || !looking.load(std::memory_order_acquire) || size < PIECE) return;
  const Secret* secret = sought.load();
  if (holds_a_piece(block, size, secret->text) || holds_a_piece(block, size, secret->in_json)) {
    blocks_with_secret.fetch_add(1);
  }
}

}  // namespace

// Every block let go ends here: operator delete and g_free call free.
extern "C" void free(void* block) noexcept {
  look_into(block, block ? ::malloc_usable_size(block) : 0);
  __libc_free(block);
}

// While set, a request for at least this many bytes fails, as when memory
// runs out: an answer that fails half written goes the way of an exception.
std::atomic<std::size_t> refused_from{0};

extern "C" void* malloc(std::size_t size) noexcept {
  const std::size_t refused = refused_from.load(std::memory_order_acquire);
  if (refused != 0 && size >= refused) return nullptr;
  return __libc_malloc(size);
}

// A block that realloc moves is let go inside the allocator: while looking,
// it is moved here instead, so that it passes through free.
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (!block || !looking.load(std::memory_order_acquire)) return __libc_realloc(block, size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  void* moved = __libc_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
  free(block);
  return moved;
}

namespace kestrelvane {
namespace {

// Where pieces of a secret lie in a region: how many runs of at least PIECE
// bytes of it, and the longest.
struct Found {
  std::size_t places = 0;
  std::size_t longest = 0;
};

Found pieces_in(const unsigned char* region, std::size_t size, std::string_view secret) {
  Found found;
  for (std::size_t from = 0; from + PIECE <= secret.size(); ++from) {
    const unsigned char* at = region;
    while (const void* hit = ::memmem(at, size - static_cast<std::size_t>(at - region), secret.data() + from, PIECE)) {
      const auto* start = static_cast<const unsigned char*>(hit);
      at = start + 1;
      // Counted once, where its run starts.
      if (from > 0 && start > region && start[-1] == static_cast<unsigned char>(secret[from - 1])) continue;
      std::size_t length = PIECE;
      while (start + length < region + size && from + length < secret.size() &&
             start[length] == static_cast<unsigned char>(secret[from + length])) {
        ++length;
      }
      ++found.places;
      found.longest = std::max(found.longest, length);
      if (at + PIECE > region + size) break;
    }
  }
  return found;
}

// A thread on a stack that this test owns, zeroed when made, so that what a
// call leaves on it can be searched once the thread has ended.
class OwnedStack {
 public:
  static constexpr std::size_t SIZE = 1024 * 1024;

  OwnedStack() {
    void* memory = ::mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    base_ = static_cast<unsigned char*>(memory);
  }
  ~OwnedStack() {
    join();
    ::munmap(base_, SIZE);
  }
  OwnedStack(const OwnedStack&) = delete;
  OwnedStack& operator=(const OwnedStack&) = delete;

  void start(std::function<void()> fn) {
    fn_ = std::move(fn);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, base_, SIZE);
    if (pthread_create(
            &thread_, &attributes,
            +[](void* self) -> void* {
              static_cast<OwnedStack*>(self)->fn_();
              return nullptr;
            },
            this) != 0) {
      std::abort();
    }
    pthread_attr_destroy(&attributes);
    running_ = true;
  }

  void join() {
    if (running_) pthread_join(thread_, nullptr);
    running_ = false;
  }

  // Once the thread has ended.
  Found find(std::string_view secret) const { return pieces_in(base_, SIZE, secret); }

 private:
  unsigned char* base_ = nullptr;
  std::function<void()> fn_;
  pthread_t thread_{};
  bool running_ = false;
};

constexpr std::string_view ACCOUNT = "trusted-device-session";
const std::string TARGET_NAME = std::string(ACCOUNT) + "." + std::string(CREDENTIAL_SERVICE_NAME);

// One text of `parts`, sized once: making it leaves no copy of a part on the
// heap, where the blocks let go later would find it.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text += part;
  return text;
}

// The deepest a text may lie in a call's arguments: inside the arguments
// object, inside the call's object, the call's nesting limit counting both.
constexpr int DEEPEST_ARRAYS = MAX_ENVELOPE_DEPTH - 2;

enum class Token { bridge, other };
enum class Shown { own_page, other_page };

struct Case {
  const char* what;
  const char* command;
  bool with_secret;         // the call carries the secret to store
  std::string_view extra;   // members after the arguments, before the token
  Token token;
  Shown shown;
  bool deep;                // the secret lies as deep as a call may nest it
  bool answered_ok;
  bool answers_the_secret;  // the secret is stored first, for the call to read back
  std::size_t entries;      // in the store afterwards
};

// A call's text as the page's bridge writes it: the command, its arguments
// (the account, and the secret to store) and then the bridge's token.
std::string call_text(const Case& c, const Secret& secret, std::string_view bridge_token) {
  const std::string_view token = c.token == Token::bridge ? bridge_token : "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  const std::string open(c.deep ? DEEPEST_ARRAYS : 0, '[');
  const std::string close(c.deep ? DEEPEST_ARRAYS : 0, ']');
  return joined({R"({"cmd":")", c.command, R"(","args":{"account":")", ACCOUNT, "\"",
                 c.with_secret ? R"(,"secret":)" : "", c.with_secret ? open : "", c.with_secret ? "\"" : "",
                 c.with_secret ? secret.in_json : "", c.with_secret ? "\"" : "", c.with_secret ? close : "", "}",
                 c.extra, R"(,"token":")", token, R"("})"});
}

// The secret as the store keeps it: UTF-16LE.
std::vector<std::uint8_t> stored_blob(std::string_view text) {
  std::vector<std::uint8_t> blob;
  for (char c : text) {
    blob.push_back(static_cast<std::uint8_t>(c));
    blob.push_back(0);
  }
  return blob;
}

std::string where(const char* stack, const Found& text, const Found& in_json) {
  return std::string(stack) + ": the secret in " + std::to_string(text.places) + " places (longest " +
         std::to_string(text.longest) + " bytes), escaped in " + std::to_string(in_json.places) +
         " places (longest " + std::to_string(in_json.longest) + " bytes)";
}

TEST(SecretWipe, NothingLetGoAndNoStackACallRanOnHoldsTheSecret) {
  const Case cases[] = {
      {"the secret stored", "credential_store_write", true, "", Token::bridge, Shown::own_page, false, true, false, 1},
      {"the secret read back", "credential_store_read", false, "", Token::bridge, Shown::own_page, false, true, true,
       1},
      {"a call refused for a member too many", "credential_store_write", true, R"(,"extra":1)", Token::bridge,
       Shown::own_page, false, false, false, 0},
      {"a call without the bridge's token", "credential_store_write", true, "", Token::other, Shown::own_page, false,
       false, false, 0},
      {"a call while the view shows another page", "credential_store_write", true, "", Token::bridge,
       Shown::other_page, false, false, false, 0},
      {"the host's page number call", "__kestrelvane_page", true, "", Token::bridge, Shown::own_page, false, true,
       false, 0},
      {"the host's notification query", "notification_permission_query", true, "", Token::bridge, Shown::own_page,
       false, true, false, 0},
      {"the host's deliveries probe", "__kestrelvane_deliveries", true, "", Token::bridge, Shown::own_page, false,
       true, false, 0},
      {"a call that runs inline and ignores its arguments", "ignores_its_arguments", true, "", Token::bridge,
       Shown::own_page, false, true, false, 0},
      {"a call to no command", "credential_store_writes", true, "", Token::bridge, Shown::own_page, false, false,
       false, 0},
      {"a secret as deep as a call may nest it", "ignores_its_arguments", true, "", Token::bridge, Shown::own_page,
       true, true, false, 0},
  };
  for (const Secret& secret : SECRETS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(secret.what) + ", " + c.what);
      auto store = std::make_shared<platform::MemoryCredentialStore>();
      if (c.answers_the_secret) store->plant(TARGET_NAME, stored_blob(secret.text));

      // The credential commands' calls run on a thread of their own; here on
      // a stack of the test's.
      boost::asio::io_context serial;
      auto serial_work = boost::asio::make_work_guard(serial);
      boost::asio::io_context runtime;
      ManagedState managed;
      auto dispatcher = std::make_unique<CommandDispatcher>(managed, runtime.get_executor());
      register_credential_commands(*dispatcher, store, [&serial] { return serial.get_executor(); });
      dispatcher->add_inline("ignores_its_arguments", [](ArgReader&) { return Outcome::resolve(nullptr); });

      platform::MainThreadQueue main_queue;
      ParkedBytesStore parked;
      std::atomic<std::uint64_t> shown_page{1};
      auto channels = std::make_unique<platform::PageChannels>(main_queue, parked, shown_page);
      const char* shown_uri = c.shown == Shown::own_page ? "kestrelvane://localhost/index.html" : "about:blank";
      const std::string bridge_token = platform::make_bridge_token();
      auto bridge = std::make_unique<platform::CommandBridge>(
          *dispatcher, main_queue, *channels, shown_page, [shown_uri] { return shown_uri; },
          [](std::uint64_t, std::vector<ParkedBlock>) {}, bridge_token,
          platform::CommandBridge::Options{true, true});

      std::string text = call_text(c, secret, bridge_token);
      char* posted = g_strdup(text.c_str());  // the engine's copy, as the bridge receives it
      secure_wipe(text);

      bool replied = false;
      bool answered_ok = false;
      bool answered_secret = false;
      OwnedStack main_stack;
      OwnedStack serial_stack;

      blocks_with_secret = 0;
      sought = &secret;
      looking = true;
      serial_stack.start([&serial] { serial.run(); });
      // The host's main thread: it takes the call and answers it when the
      // answer arrives.
      main_stack.start([&] {
        bridge->take_call(posted, 1, [&](const std::string& answer) {
          replied = true;
          answered_ok = answer.starts_with(R"({"ok":true,)");
          answered_secret = answer.find(secret.in_json) != std::string::npos;
        });
        while (!replied) g_main_context_iteration(nullptr, TRUE);
      });
      main_stack.join();
      serial_work.reset();
      serial_stack.join();
      bridge.reset();
      channels.reset();
      dispatcher.reset();
      looking = false;

      EXPECT_EQ(blocks_with_secret.load(), 0) << "a block let go still held a piece of the secret";
      const Found main_text = main_stack.find(secret.text);
      const Found main_json = main_stack.find(secret.in_json);
      EXPECT_EQ(main_text.places + main_json.places, 0u) << where("the main thread's stack", main_text, main_json);
      const Found serial_text = serial_stack.find(secret.text);
      const Found serial_json = serial_stack.find(secret.in_json);
      EXPECT_EQ(serial_text.places + serial_json.places, 0u)
          << where("the credential thread's stack", serial_text, serial_json);
      EXPECT_TRUE(replied);
      EXPECT_EQ(answered_ok, c.answered_ok);
      EXPECT_EQ(answered_secret, c.answers_the_secret);
      EXPECT_EQ(store->size(), c.entries);
    }
  }
}

// How a program's own calls into its libraries are bound: with its
// relocations made read-only after start (RELRO) and each of them bound at
// start (NOW). The libraries' calls among themselves are bound as each
// library was linked.
struct Binding {
  bool relro = false;
  bool now = false;
  bool operator==(const Binding&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Binding& binding) {
  return out << (binding.relro ? "RELRO" : "no RELRO") << ", " << (binding.now ? "bound at start" : "bound lazily");
}

// Read from the program file's headers, as `readelf -d -l` shows them.
std::optional<Binding> binding_of(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const auto read_at = [&file](std::uint64_t at, auto& into) {
    file.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&into), sizeof into));
  };
  Elf64_Ehdr header;
  if (!read_at(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return std::nullopt;
  }
  Binding binding;
  for (unsigned n = 0; n < header.e_phnum; ++n) {
    Elf64_Phdr segment;
    if (!read_at(header.e_phoff + std::uint64_t{n} * header.e_phentsize, segment)) return std::nullopt;
    if (segment.p_type == PT_GNU_RELRO) binding.relro = true;
    if (segment.p_type != PT_DYNAMIC) continue;
    for (std::uint64_t at = segment.p_offset; at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn dynamic;
      if (!read_at(at, dynamic)) return std::nullopt;
      if (dynamic.d_tag == DT_NULL) break;
      if (dynamic.d_tag == DT_BIND_NOW) binding.now = true;
      if (dynamic.d_tag == DT_FLAGS && (dynamic.d_un.d_val & DF_BIND_NOW)) binding.now = true;
      if (dynamic.d_tag == DT_FLAGS_1 && (dynamic.d_un.d_val & DF_1_NOW)) binding.now = true;
    }
  }
  return binding;
}

// What this test finds on its stacks depends on how library functions are
// bound (a lazy binding saves the vector registers, secret and all, on the
// stack of whichever thread calls first), so it holds only for a program
// bound as this test is: the shipped programs are.
TEST(SecretWipe, IsBoundAsTheShippedProgramsAre) {
  const std::optional<Binding> own = binding_of("/proc/self/exe");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, (Binding{true, true}));
  for (const char* program : {KV_PRODUCT, KV_AUTOMATION_PRODUCT}) {
    SCOPED_TRACE(program);
    const std::optional<Binding> shipped = binding_of(program);
    ASSERT_TRUE(shipped.has_value());
    EXPECT_EQ(*shipped, *own);
  }
}

// Runs `write` on `stack` with every request of `refused` bytes or more
// failing, the blocks let go of searched for `secret`; true when `write`
// threw for want of memory.
bool throws_when_refused_from(std::size_t refused, const Secret& secret, OwnedStack& stack,
                              const std::function<void()>& write) {
  bool threw = false;
  blocks_with_secret = 0;
  sought = &secret;
  looking = true;
  stack.start([&] {
    refused_from = refused;
    try {
      write();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    refused_from = 0;
  });
  stack.join();
  looking = false;
  return threw;
}

// An answer that carries a secret and fails after its text was written (here
// memory runs out as the bytes after the text are made room for) goes as an
// exception: what writing it left on the stack and in the blocks it let go of
// is zeroed all the same.
TEST(SecretWipe, AnAnswerThatFailsHalfWrittenLeavesNothingEither) {
  constexpr std::size_t BYTES = 2 * 1024 * 1024;
  for (const Secret& secret : SECRETS) {
    SCOPED_TRACE(secret.what);
    // The secret first, then bytes that follow the text as a section: the
    // text is written whole before the section's room is asked for.
    json value = json::object();
    value["a"] = std::string(secret.text);
    value["b"] = json::binary(ByteVector(BYTES, 0x5a));
    OwnedStack stack;
    ASSERT_TRUE(throws_when_refused_from(BYTES, secret, stack, [&] {
      page_answer(std::move(value), nullptr, std::numeric_limits<std::size_t>::max(), 1024);
    }));
    EXPECT_EQ(blocks_with_secret.load(), 0) << "a block let go still held a piece of the secret";
    const Found text = stack.find(secret.text);
    const Found in_json = stack.find(secret.in_json);
    EXPECT_EQ(text.places + in_json.places, 0u) << where("the answering thread's stack", text, in_json);
  }
}


// A text that fails while it is being written (memory runs out as it grows
// past the secret) goes as an exception too: the part already written is
// zeroed before it is let go, and so are the texts it was written from. A
// command answer's writer also scrubs the stack it ran on; a channel
// message's writer makes no such promise.
TEST(SecretWipe, ATextThatFailsWhileBeingWrittenLeavesNothingEither) {
  // Every request of at least this size fails. The writers' own buffers stay
  // well below it; the text reaches it only once the secret is in it.
  constexpr std::size_t REFUSED = 4096;
  struct Writer {
    const char* what;
    void (*write)(json value);
    bool scrubs_its_stack;
  };
  const Writer writers[] = {
      {"a command answer", [](json value) { page_answer(std::move(value), nullptr); }, true},
      {"a channel message", [](json value) { page_json_text(std::move(value)); }, false},
  };
  for (const Writer& writer : writers) {
    for (const Secret& secret : SECRETS) {
      SCOPED_TRACE(std::string(writer.what) + ", " + secret.what);
      // The secret first, then a text long enough that the answer's text
      // must grow past REFUSED before it is whole.
      json value = json::object();
      value["a"] = std::string(secret.text);
      value["b"] = std::string(2 * REFUSED, 'x');
      OwnedStack stack;
      ASSERT_TRUE(throws_when_refused_from(REFUSED, secret, stack, [&] { writer.write(std::move(value)); }));
      EXPECT_EQ(blocks_with_secret.load(), 0) << "a block let go still held a piece of the secret";
      if (!writer.scrubs_its_stack) continue;
      const Found text = stack.find(secret.text);
      const Found in_json = stack.find(secret.in_json);
      EXPECT_EQ(text.places + in_json.places, 0u) << where("the writing thread's stack", text, in_json);
    }
  }
}

// The bytes an answer carries (an HTTPS body: pairing, a session's refresh
// and an owner's sign-in answer with tokens) are let go as the texts are:
// zeroed, whether they travel inside the text, as a section after it or in a
// channel message, and whether the answer is written or fails half way.
TEST(SecretWipe, AnswerBytesLeaveNothingEither) {
  // Bytes at least this large fail to be made room for: the answer's text
  // with its sections, never the writers' small buffers.
  constexpr std::size_t LARGE = 2 * 1024 * 1024;
  struct Writer {
    const char* what;
    void (*write)(json value);
    bool fails;
  };
  const Writer writers[] = {
      {"bytes inside a command answer's text", [](json value) { page_answer(std::move(value), nullptr); }, false},
      {"bytes in a section after the text",
       [](json value) { page_answer(std::move(value), nullptr, std::numeric_limits<std::size_t>::max(), 1); }, false},
      {"bytes in a section of an answer that fails",
       [](json value) { page_answer(std::move(value), nullptr, std::numeric_limits<std::size_t>::max(), 1); }, true},
      {"bytes inside a channel message", [](json value) { page_json_text(std::move(value)); }, false},
      {"bytes inside a channel message that fails", [](json value) { page_json_text(std::move(value)); }, true},
  };
  for (const Writer& writer : writers) {
    for (const Secret& secret : SECRETS) {
      SCOPED_TRACE(std::string(writer.what) + ", " + secret.what);
      json value = json::object();
      value["body"] = page_bytes(secret.text);
      // Large bytes after the secret's, whose room fails to be made.
      if (writer.fails) value["more"] = json::binary(ByteVector(LARGE, 0x5a));
      OwnedStack stack;
      const bool threw = throws_when_refused_from(writer.fails ? LARGE : 0, secret, stack,
                                                  [&] { writer.write(std::move(value)); });
      ASSERT_EQ(threw, writer.fails);
      EXPECT_EQ(blocks_with_secret.load(), 0) << "a block let go still held a piece of the secret";
    }
  }
}

}  // namespace
}  // namespace kestrelvane
