// A secret that arrives in a command call, or that a call answers, leaves
// nothing behind: no block of memory that this program lets go of while the
// host's command bridge reads the call's text, refuses it, answers it itself
// or runs it, and answers the page, still holds a piece of the secret; and
// neither does a stack the call ran on, once the call is over. The same
// holds of the bytes a request sends and an answer brings through the
// controller transport, and of the blocks they are parked in for the page. This test
// program replaces the C library's free (where operator delete and g_free
// end) to look into every block as it is let go, so it runs apart from the
// other tests; the calls run on stacks the test owns, searched afterwards.
#include <elf.h>
#include <glib.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "lib/message_block.hpp"
#include "lib/page_answer.hpp"
#include "lib/page_json.hpp"
#include "lib/parked_bytes_store.hpp"
#include "lib/secure_memory.hpp"
#include "local_tls/commands.hpp"
#include "local_tls/testing/test_pki.hpp"
#include "local_tls/testing/test_support.hpp"
#include "platform/linux/command_bridge.hpp"
#include "platform/linux/page_channels.hpp"
#include "platform/linux/scheme_server.hpp"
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

// Zeroing what a value carries reaches its bytes as well as its texts, at any
// depth: the buffers they leave in place hold nothing of the secret.
TEST(SecretWipe, ZeroingAValueReachesTheBytesItCarries) {
  for (const Secret& secret : SECRETS) {
    SCOPED_TRACE(secret.what);
    json value = json::object();
    value["body"] = page_bytes(secret.text);
    value["inside"] = json::array({json{{"bytes", page_bytes(secret.in_json)}}});
    const auto& body = value["body"].get_binary();
    const auto& inside = value["inside"][0]["bytes"].get_binary();
    const std::pair<const std::uint8_t*, std::size_t> buffers[] = {{body.data(), body.capacity()},
                                                                   {inside.data(), inside.capacity()}};
    secure_wipe_contents(value);
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(inside.empty());
    for (const auto& [data, size] : buffers) {
      EXPECT_FALSE(holds_a_piece(data, size, secret.text) || holds_a_piece(data, size, secret.in_json))
          << "bytes left in place still hold a piece of the secret";
    }
  }
}

// Runs `leave` with the blocks let go of searched for `secret`; answers how
// many held a piece of it.
int blocks_with(const Secret& secret, const std::function<void()>& leave) {
  blocks_with_secret = 0;
  sought = &secret;
  looking = true;
  leave();
  looking = false;
  return blocks_with_secret.load();
}

// Bytes that hold the secret twice, in its two forms, with `between` bytes
// apart: a block cut into parts, or grown, keeps some piece of it in each.
ByteVector bytes_with(const Secret& secret, std::size_t between) {
  ByteVector bytes;
  bytes.reserve(secret.text.size() + between + secret.in_json.size());
  bytes.insert(bytes.end(), secret.text.begin(), secret.text.end());
  bytes.insert(bytes.end(), between, 'x');
  bytes.insert(bytes.end(), secret.in_json.begin(), secret.in_json.end());
  return bytes;
}

// A parked block (an answer's bytes, a batch's block) leaves the store by
// every way out zeroed, and so do the parts it is handed out in.
TEST(SecretWipe, AParkedBlockLeavesNothingByAnyWayOut) {
  const std::string ticket = "0123456789abcdef0123456789abcdef";
  struct WayOut {
    const char* what;
    void (*leave)(ParkedBytesStore& store, const std::string& ticket);
  };
  const WayOut ways[] = {
      // The page's DELETE and the end of a command answer's time both drop it.
      {"dropped: the page gave it up, or its time ran out", [](ParkedBytesStore& store, const std::string& ticket) {
         store.drop(ticket);
       }},
      {"its page gone", [](ParkedBytesStore& store, const std::string&) { store.drop_pages_before(2); }},
      {"taken part by part",
       [](ParkedBytesStore& store, const std::string& ticket) {
         std::size_t from = 0;
         while (std::optional<ParkedPart> part = store.take_part(ticket, from, 16)) {
           from += part->bytes.size();
           if (part->left == 0) break;
         }
       }},
      {"taken whole by the engine",
       [](ParkedBytesStore& store, const std::string& ticket) {
         std::optional<ParkedPart> part = store.take_part(ticket, 0);
         ASSERT_TRUE(part && part->left == 0);
         g_bytes_unref(platform::engine_bytes(std::move(part->bytes)));
       }},
      {"parked over under the same ticket",
       [](ParkedBytesStore& store, const std::string& ticket) { store.park(ticket, 1, ByteVector(16, 0)); }},
      {"still parked as the host ends", [](ParkedBytesStore&, const std::string&) {}},
  };
  for (const Secret& secret : SECRETS) {
    for (const WayOut& way : ways) {
      SCOPED_TRACE(std::string(secret.what) + ", " + way.what);
      EXPECT_EQ(blocks_with(secret,
                            [&] {
                              ParkedBytesStore store;
                              store.park(ticket, 1, bytes_with(secret, 100));
                              way.leave(store, ticket);
                            }),
                0)
          << "a block let go still held a piece of the secret";
    }
  }
}

// The block that carries a batch of channel messages' bytes is let go
// zeroed, and so is every buffer it grows out of.
TEST(SecretWipe, AChannelBlockLeavesNothingEither) {
  struct Way {
    const char* what;
    void (*go)(const Secret& secret);
  };
  const Way ways[] = {
      {"a batch's block grown by a later message's bytes",
       [](const Secret& secret) {
         ByteVector block;
         append_page_bytes(block, bytes_with(secret, 0));
         append_page_bytes(block, ByteVector(64 * 1024, 'x'));
       }},
      {"a message's bytes taken into a block that holds others'",
       [](const Secret& secret) {
         ByteVector block(16, 'x');
         json message = json{{"event", "chunk"}, {"data", json{{"bytesBase64", page_bytes(bytes_with(secret, 0))}}}};
         take_page_bytes(message, block);
       }},
      {"a batch whose page went before it was handed over",
       [](const Secret& secret) {
         platform::MainThreadQueue main_queue;
         ParkedBytesStore parked;
         std::atomic<std::uint64_t> shown_page{2};
         platform::PageChannels channels(main_queue, parked, shown_page);
         bool taken = false;
         json message = json{{"event", "chunk"}, {"data", json{{"bytesBase64", page_bytes(bytes_with(secret, 0))}}}};
         channels.deliver(1, 1, std::move(message), [&taken] { taken = true; });
         while (!taken) g_main_context_iteration(nullptr, TRUE);
       }},
  };
  for (const Secret& secret : SECRETS) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(secret.what) + ", " + way.what);
      EXPECT_EQ(blocks_with(secret, [&] { way.go(secret); }), 0) << "a block let go still held a piece of the secret";
    }
  }
}

namespace tls = local_tls::testing;

// A controller in a process of its own: a TLS server of the transport's test
// support in a child forked before the client starts, so that every block
// this process lets go of is the client's and none the server's. It answers
// each request with the answer `make_answer` gives (head and body), made in
// the child.
class ControllerProcess {
 public:
  ControllerProcess(const tls::CertifiedKey& identity, std::function<std::string()> make_answer) {
    int port_pipe[2];
    int end_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(end_pipe) != 0) std::abort();
    std::fflush(nullptr);
    child_ = ::fork();
    if (child_ < 0) std::abort();
    if (child_ == 0) {
      ::close(port_pipe[0]);
      ::close(end_pipe[1]);
      {
        const std::string answer = make_answer();
        tls::TestServer server(tls::ServerTls{identity},
                               [&answer](tls::ServerStream& stream) -> boost::asio::awaitable<void> {
                                 co_await tls::read_request(stream);
                                 co_await tls::write_raw(stream, answer);
                               });
        const unsigned short port = server.port();
        if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
        // Serves until the parent closes its end.
        char ignored;
        while (::read(end_pipe[0], &ignored, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(end_pipe[0]);
    end_ = end_pipe[1];
    if (::read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(port_pipe[0]);
  }
  ~ControllerProcess() {
    ::close(end_);
    ::waitpid(child_, nullptr, 0);
  }
  ControllerProcess(const ControllerProcess&) = delete;
  ControllerProcess& operator=(const ControllerProcess&) = delete;

  unsigned short port() const { return port_; }

 private:
  pid_t child_ = -1;
  int end_ = -1;
  unsigned short port_ = 0;
};

// An HTTP answer whose body is `body`: of announced length, or in chunks of
// 16 KiB with no length announced, so that its reader cannot size the body
// in advance.
std::string http_answer(const std::string& body, bool chunked) {
  if (!chunked) {
    return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  std::string answer = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n";
  constexpr std::size_t CHUNK = 16 * 1024;
  for (std::size_t at = 0; at < body.size(); at += CHUNK) {
    const std::string_view chunk = std::string_view(body).substr(at, CHUNK);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    answer += size;
    answer += chunk;
    answer += "\r\n";
  }
  return answer + "0\r\n\r\n";
}

// `text` escaped as a JSON text's string would hold it, in a text that zeroes
// itself once the call's text has been made from it.
struct Escaped {
  std::string text;
  explicit Escaped(std::string_view raw) {
    text.reserve(2 * raw.size());
    for (char c : raw) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
  }
  ~Escaped() { secure_wipe(text); }
};

// A request through the real transport, to a controller of the test's over
// TLS: what the answer or the request carries (a session's tokens, the
// owner's password) is let go zeroed at every step of the way, whether the
// body comes at once or in many frames into a body that grows, from the
// call's text to the answer's.
TEST(SecretWipe, ARequestThroughTheTransportLeavesNothing) {
  struct Exchange {
    const char* what;
    bool answer_carries;     // the answer's body holds the secret
    std::size_t between;     // bytes of the answer between its two copies of the secret
    bool chunked;            // the answer comes in chunks, its length unannounced
    bool request_carries;    // the request's body holds the secret
  };
  const Exchange exchanges[] = {
      {"a small answer with the secret", true, 0, false, false},
      {"a 200 KB answer of announced length", true, 200 * 1024, false, false},
      {"a 200 KB answer in chunks", true, 200 * 1024, true, false},
      {"a request whose body carries the secret", false, 0, false, true},
  };
  const tls::TestCa ca("SecretWipe CA");
  const tls::CertifiedKey identity = ca.issue(tls::LeafOptions{{}, {"127.0.0.1"}});
  const local_tls::TlsConfigOutcome config = local_tls::build_tls_client_config(ca.pem());
  for (const Secret& secret : SECRETS) {
    for (const Exchange& exchange : exchanges) {
      SCOPED_TRACE(std::string(secret.what) + ", " + exchange.what);
      // A session's tokens, as the controller's sign-in answers them.
      ControllerProcess controller(identity, [&secret, &exchange] {
        if (!exchange.answer_carries) return http_answer("{}", false);
        std::string body = R"({"accessToken":")" + std::string(secret.in_json) + "\"";
        if (exchange.between) {
          body += R"(,"padding":")" + std::string(exchange.between, 'p') + R"(","refreshToken":")" +
                  std::string(secret.in_json) + "\"";
        }
        return http_answer(body + "}", exchange.chunked);
      });
      ASSERT_NE(controller.port(), 0);

      boost::asio::io_context runtime;
      auto runtime_work = boost::asio::make_work_guard(runtime);
      ManagedState managed;
      auto dispatcher = std::make_unique<CommandDispatcher>(managed, runtime.get_executor());
      local_tls::TransportSettings settings;
      settings.tls_config = [config] { return config; };
      local_tls::register_transport_commands(*dispatcher, std::move(settings));
      platform::MainThreadQueue main_queue;
      ParkedBytesStore parked;
      std::atomic<std::uint64_t> shown_page{1};
      auto channels = std::make_unique<platform::PageChannels>(main_queue, parked, shown_page);
      const std::string bridge_token = platform::make_bridge_token();
      auto bridge = std::make_unique<platform::CommandBridge>(
          *dispatcher, main_queue, *channels, shown_page, [] { return "kestrelvane://localhost/index.html"; },
          [](std::uint64_t, std::vector<ParkedBlock>) {}, bridge_token, platform::CommandBridge::Options{true, true});

      // The owner's sign-in: the password inside the request's JSON body,
      // itself a text inside the call's JSON text.
      char* posted = nullptr;
      {
        const std::string url = "https://127.0.0.1:" + std::to_string(controller.port()) + "/api/session";
        const Escaped password(exchange.request_carries ? secret.in_json : "");
        std::string text = joined({R"({"cmd":"local_https_request","args":{"req":{"url":")", url,
                                   R"(","method":"POST","headers":[["content-type","application/json"]],"body":")",
                                   exchange.request_carries ? R"({\"username\":\"owner\",\"password\":\")" : "{}",
                                   password.text, exchange.request_carries ? R"(\"})" : "",
                                   R"(","timeoutMs":null}},"token":")", bridge_token, R"("})"});
        posted = g_strdup(text.c_str());
        secure_wipe(text);
      }

      bool replied = false;
      bool answered_ok = false;
      OwnedStack main_stack;
      OwnedStack runtime_stack;
      blocks_with_secret = 0;
      sought = &secret;
      looking = true;
      runtime_stack.start([&runtime] { runtime.run(); });
      main_stack.start([&] {
        bridge->take_call(posted, 1, [&](const std::string& answer) {
          replied = true;
          answered_ok = answer.starts_with(R"({"ok":true,)") && answer.find(R"("status":200)") != std::string::npos;
        });
        while (!replied) g_main_context_iteration(nullptr, TRUE);
      });
      main_stack.join();
      runtime_work.reset();
      runtime_stack.join();
      bridge.reset();
      channels.reset();
      dispatcher.reset();
      looking = false;

      EXPECT_TRUE(answered_ok);
      EXPECT_EQ(blocks_with_secret.load(), 0) << "blocks let go that still held a piece of the secret";
    }
  }
}

}  // namespace
}  // namespace kestrelvane
