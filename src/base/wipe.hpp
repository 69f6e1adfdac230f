// Erasing secrets from memory: passphrases, typed secrets and derived keys are overwritten
// as soon as the program no longer needs them, in a way the compiler may not drop.
#pragma once

#include <algorithm>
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

/// Secret bytes of any length (a passphrase, a key, an account's secret, a payload's JSON),
/// wiped whenever their storage is given up: when destroyed, assigned over, moved from, and
/// when growing moves them to a larger buffer. A string handed over is moved in and what the
/// move leaves behind in it is wiped too. A copy is a secret of its own, wiped in turn.
/// Bytes dropped from the end are zeroed where they stood, so storage past the size holds
/// nothing of the secret. `Alloc` is for tests that watch the storage being freed.
template <class Alloc = std::allocator<char>>
class BasicSecretBytes {
 public:
  using String = std::basic_string<char, std::char_traits<char>, Alloc>;

  BasicSecretBytes() = default;
  // Implicit, so that a Result's value can be taken straight into one.
  BasicSecretBytes(String&& bytes) noexcept : bytes_(std::move(bytes)) {
    wipe(bytes);
    zero_from(bytes_.size());  // whatever its earlier owner left past its end
  }
  /// A copy of `bytes`; wiping where they came from is up to their owner.
  explicit BasicSecretBytes(std::string_view bytes) { assign(bytes); }
  explicit BasicSecretBytes(const char* bytes) : BasicSecretBytes(std::string_view(bytes)) {}
  ~BasicSecretBytes() { wipe(bytes_); }
  BasicSecretBytes(const BasicSecretBytes& other) : BasicSecretBytes(other.view()) {}
  BasicSecretBytes& operator=(const BasicSecretBytes& other) {
    if (this != &other) {
      assign(other.view());
    }
    return *this;
  }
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

  [[nodiscard]] std::string_view view() const noexcept { return bytes_; }
  [[nodiscard]] const unsigned char* bytes() const noexcept {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  /// The bytes, for writing in place (a derived key, a decrypted text).
  [[nodiscard]] char* data() noexcept { return bytes_.data(); }
  [[nodiscard]] const char* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] std::size_t capacity() const noexcept { return bytes_.capacity(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] char back() const noexcept { return bytes_.back(); }

  /// Room for `n` bytes; the bytes move to the new buffer and the old one is wiped.
  void reserve(std::size_t n) {
    if (n <= bytes_.capacity()) {
      return;
    }
    String bigger(bytes_.get_allocator());
    bigger.reserve(n);
    bigger.assign(bytes_);
    give_up();
    bytes_.swap(bigger);
  }
  /// `n` bytes: the first ones kept, new ones set to `c`.
  void resize(std::size_t n, char c = '\0') {
    const std::size_t old = bytes_.size();
    reserve(n);
    bytes_.resize(n, c);
    if (n < old) {
      zero_from(n);
    }
  }
  /// The content replaced by a copy of `bytes`.
  void assign(std::string_view bytes) {
    const std::size_t old = bytes_.size();
    if (bytes.size() <= bytes_.capacity()) {
      bytes_.assign(bytes.data(), bytes.size());
      if (bytes.size() < old) {
        zero_from(bytes.size());
      }
      return;
    }
    String fresh(bytes.data(), bytes.size(), bytes_.get_allocator());
    give_up();
    bytes_.swap(fresh);
  }
  void append(std::string_view bytes) {
    grow_for(bytes.size());
    bytes_.append(bytes.data(), bytes.size());
  }
  void append(std::size_t n, char c) {
    grow_for(n);
    bytes_.append(n, c);
  }
  void push_back(char c) {
    grow_for(1);
    bytes_.push_back(c);
  }
  /// Removes the last byte, which is wiped.
  void pop_back() noexcept {
    bytes_.back() = '\0';
    bytes_.pop_back();
  }
  /// Wipes the content and empties it.
  void clear() noexcept { wipe(bytes_); }

  friend bool operator==(const BasicSecretBytes& a, const BasicSecretBytes& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const BasicSecretBytes& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  // Room for `more` bytes after the present ones, the capacity doubled at least, so that
  // bytes appended one at a time are moved (and wiped behind) only now and then.
  void grow_for(std::size_t more) {
    const std::size_t needed = bytes_.size() + more;
    if (needed > bytes_.capacity()) {
      reserve(std::max(needed, bytes_.capacity() * 2 + 32));
    }
  }
  // Zeroes the storage from `n` to the capacity; the size stays. Resizing within the
  // capacity never reallocates.
  void zero_from(std::size_t n) noexcept {
    const std::size_t size = bytes_.size();
    bytes_.resize(bytes_.capacity());
    wipe(bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(size);
  }
  // Before the storage is swapped away: nothing past the size holds the secret, so an
  // empty one has nothing to wipe.
  void give_up() noexcept {
    if (!bytes_.empty()) {
      wipe(bytes_);
    }
  }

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

}  // namespace otk
