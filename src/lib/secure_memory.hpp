#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelvane {

// Overwrites memory with zeros in a way the compiler may not drop.
void secure_wipe(void* data, std::size_t size) noexcept;
// Zeros the whole buffer of `text` (up to its capacity) and empties it.
void secure_wipe(std::string& text) noexcept;
// Zeros the whole buffer of `bytes` (up to its capacity) and empties it.
template <class Allocator>
void secure_wipe(std::vector<std::uint8_t, Allocator>& bytes) noexcept {
  bytes.resize(bytes.capacity());
  secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

// The standard allocator, but every block it lets go is zeroed first. A
// container of bytes that may hold a secret (an answer's body, the owner's
// password on its way out) then leaves no copy behind, whichever way it
// goes: dropped, moved on, or grown into a larger buffer, where a container
// lets go of the smaller one. Bytes the container keeps inside itself (a
// short text's own small buffer) are not the allocator's to zero.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    secure_wipe(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes and texts in buffers that are zeroed when let go.
using WipedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Zeros SCRUBBED_STACK_BYTES of the calling thread's stack just below the
// caller's frame, where the calls it has made and that have returned ran. A
// library that keeps a text in a buffer of its own on the stack (a JSON
// reader unescaping a text, a JSON writer escaping one) leaves it there when
// it returns: a caller whose calls may have held a secret scrubs once they
// are done. Never inlined, so the region is truly below the caller's frame.
// It clears the vector registers too (where the platform saves them on the
// stack behind the program's back), so that what the caller does next, an
// exception thrown on included, cannot put a piece of a secret back.
void scrub_stack() noexcept;
// More than the deepest of those calls uses: the reader of a call nested as
// deep as calls may go, with its 4 KiB buffer for unescaping a text.
inline constexpr std::size_t SCRUBBED_STACK_BYTES = 64 * 1024;

// Appends `more` to `text`. When the text must grow, the buffer it leaves
// is zeroed first, so a text that may hold a secret leaves no copy behind.
void append_wiped(std::string& text, std::string_view more);
// Makes room for `size` bytes in `text` the same way.
void reserve_wiped(std::string& text, std::size_t size);

// Zeros every text and every binary value inside a JSON value (at any
// depth; member names are left as they are) and empties it. For values that
// may carry a secret, such as the arguments of a command call or an answer's
// bytes, before they are let go.
template <class Json>
void secure_wipe_contents(Json& value) noexcept {
  if (value.is_string()) {
    secure_wipe(value.template get_ref<typename Json::string_t&>());
  } else if (value.is_binary()) {
    secure_wipe(static_cast<typename Json::binary_t::container_type&>(value.get_binary()));
  } else if (value.is_object() || value.is_array()) {
    for (auto& member : value) secure_wipe_contents(member);
  }
}

// A fixed-size byte buffer for secret material that zeros itself when it is
// destroyed. It never grows, so no stale copy is left behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(const void* data, std::size_t size);
  ~SecretBytes() { clear(); }

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> bytes() noexcept { return {data_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }

  // Zeros and releases the buffer.
  void clear() noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace kestrelvane
