#include "lib/secure_memory.hpp"

#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <openssl/crypto.h>
#endif

namespace kestrelvane {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  OPENSSL_cleanse(data, size);
#endif
}

[[gnu::noinline]] void scrub_stack() noexcept {
  unsigned char region[SCRUBBED_STACK_BYTES];
  secure_wipe(region, sizeof region);
  // The region is dead once this returns: the barrier keeps the zeroing of
  // it from being dropped as a store nobody reads.
  asm volatile("" : : "r"(region) : "memory");
}

void secure_wipe(std::string& text) noexcept {
  // The whole capacity: a shorter text may have left older bytes behind it.
  // Growing within the capacity never reallocates.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

void reserve_wiped(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  std::string larger;
  larger.reserve(size);
  larger.append(text);
  secure_wipe(text);
  text.swap(larger);
}

void append_wiped(std::string& text, std::string_view more) {
  const std::size_t size = text.size() + more.size();
  // Doubling, as the text itself would grow.
  if (size > text.capacity()) reserve_wiped(text, size > 2 * text.capacity() ? size : 2 * text.capacity());
  text.append(more);
}

SecretBytes::SecretBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(const void* data, std::size_t size) : SecretBytes(size) {
  if (size != 0) std::memcpy(data_.get(), data, size);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::clear() noexcept {
  secure_wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace kestrelvane
