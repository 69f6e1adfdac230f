// Erasing secrets from memory: passphrases, typed secrets and derived keys are overwritten
// as soon as the program no longer needs them, in a way the compiler may not drop.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace otk {

/// Overwrites `len` bytes at `data` with zeros.
void wipe(void* data, std::size_t len) noexcept;

/// Overwrites the whole storage of `s` (its capacity, not only its size) and empties it.
void wipe(std::string& s) noexcept;

/// The same for a string with another allocator.
template <class Alloc>
void wipe(std::basic_string<char, std::char_traits<char>, Alloc>& s) noexcept {
  // Bytes between size and capacity may hold an earlier, longer value; resize within the
  // capacity never reallocates.
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

/// Wipes the string it guards when the scope ends, on every way out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) noexcept : s_(s) {}
  ~WipeOnExit() { wipe(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

/// Secret bytes of any length (a decoded key, a secret taken from the vault for one code):
/// move-only, and wiped when destroyed or replaced. A string handed over is moved in and
/// what the move leaves behind in it is wiped too. `Alloc` is for tests that watch the
/// storage being freed.
template <class Alloc = std::allocator<char>>
class BasicSecretBytes {
 public:
  using String = std::basic_string<char, std::char_traits<char>, Alloc>;

  BasicSecretBytes() = default;
  // Implicit, so that a Result's value can be taken straight into one.
  BasicSecretBytes(String&& bytes) noexcept : bytes_(std::move(bytes)) { wipe(bytes); }
  ~BasicSecretBytes() { wipe(bytes_); }
  BasicSecretBytes(BasicSecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    wipe(other.bytes_);
  }
  BasicSecretBytes& operator=(BasicSecretBytes&& other) noexcept {
    if (this != &other) {
      wipe(bytes_);
      bytes_ = std::move(other.bytes_);
      wipe(other.bytes_);
    }
    return *this;
  }
  BasicSecretBytes(const BasicSecretBytes&) = delete;
  BasicSecretBytes& operator=(const BasicSecretBytes&) = delete;

  [[nodiscard]] std::string_view view() const noexcept { return bytes_; }
  [[nodiscard]] const unsigned char* bytes() const noexcept {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }

 private:
  String bytes_;
};

using SecretBytes = BasicSecretBytes<>;

/// A value of fixed size that holds secrets (a hash state, a digest), wiped when the scope
/// that owns it ends.
template <class T>
class Wiped {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Wiped() noexcept : value_{} {}
  ~Wiped() { wipe(&value_, sizeof value_); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  T* operator->() noexcept { return &value_; }
  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* get() noexcept { return &value_; }

 private:
  T value_;
};

/// Appends `c` to the secret `s`. When `s` must grow, its contents move to a larger buffer
/// and the old buffer is wiped before it is freed, so no stray copy stays on the heap.
void append_secret_byte(std::string& s, char c);

}  // namespace otk
