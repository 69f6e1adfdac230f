// Erasing secrets from memory: passphrases, typed secrets and derived keys are overwritten
// as soon as the program no longer needs them, in a way the compiler may not drop.
#pragma once

#include <cstddef>
#include <string>

namespace otk {

/// Overwrites `len` bytes at `data` with zeros.
void wipe(void* data, std::size_t len) noexcept;

/// Overwrites the whole storage of `s` (its capacity, not only its size) and empties it.
void wipe(std::string& s) noexcept;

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

/// Appends `c` to the secret `s`. When `s` must grow, its contents move to a larger buffer
/// and the old buffer is wiped before it is freed, so no stray copy stays on the heap.
void appendSecretByte(std::string& s, char c);

}  // namespace otk
