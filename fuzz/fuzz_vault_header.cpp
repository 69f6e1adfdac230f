// Fuzz target: the vault header reader. Whatever it accepts must survive the file writer
// and read back equal, and must give an AAD.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/vault_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace otk::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto header = parseVaultHeader(text);
  if (!header) {
    return 0;
  }
  (void)validateVaultHeader(*header);
  if (!aad(*header)) {
    __builtin_trap();
  }
  auto file = marshalVaultHeaderFile(*header);
  if (!file || file->empty() || file->back() != '\n') {
    __builtin_trap();
  }
  auto back = parseVaultHeader(*file);
  if (!back || !(*back == *header)) {
    __builtin_trap();
  }
  return 0;
}
