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

#if defined(__x86_64__) && !defined(_WIN32)
namespace {

// A copy of a secret passes through the vector registers, and a register
// keeps its piece until something else is put in it. Whatever next saves
// every vector register on the stack (the dynamic linker binding a shared
// library's function on its first call does) would write the piece below a
// frame already scrubbed. They are caller-saved: clearing them here costs
// the caller nothing.
[[gnu::target("avx512f")]] void clear_vector_registers_avx512() noexcept {
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
      // Every bit of registers 0 to 15.
      "vzeroall"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
        "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

[[gnu::target("avx")]] void clear_vector_registers_avx() noexcept {
  asm volatile("vzeroall"
               :
               :
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                 "xmm12", "xmm13", "xmm14", "xmm15");
}

void clear_vector_registers_sse() noexcept {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15");
}

void clear_vector_registers() noexcept {
  if (__builtin_cpu_supports("avx512f")) {
    clear_vector_registers_avx512();
  } else if (__builtin_cpu_supports("avx")) {
    clear_vector_registers_avx();
  } else {
    clear_vector_registers_sse();
  }
}

}  // namespace
#else
namespace {
void clear_vector_registers() noexcept {}
}  // namespace
#endif

[[gnu::noinline]] void scrub_stack() noexcept {
  unsigned char region[SCRUBBED_STACK_BYTES];
  secure_wipe(region, sizeof region);
  // The region is dead once this returns: the barrier keeps the zeroing of
  // it from being dropped as a store nobody reads.
  asm volatile("" : : "r"(region) : "memory");
  clear_vector_registers();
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
