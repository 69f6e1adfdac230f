// Fuzz target: the payload reader. Whatever it accepts must be writable, and writing what
// is read back from that must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/store_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace otk::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = parsePayload(text);
  if (!payload) {
    return 0;
  }
  auto json = marshalPayload(*payload);
  if (!json) {
    __builtin_trap();  // every date-time read can be written again
  }
  auto back = parsePayload(json->view());
  if (!back || back->Accounts != payload->Accounts) {
    __builtin_trap();
  }
  auto again = marshalPayload(*back);
  if (!again || *again != *json) {
    __builtin_trap();
  }
  return 0;
}
