// The "plaintext" key provider: no key, so the payload is stored only Base64-encoded under
// the cipher "none".
#pragma once

#include <memory>
#include <string_view>

#include "core/providers/keyprovider.hpp"

namespace otk::core {

inline constexpr std::string_view kProviderPlaintext = "plaintext";

/// Gives no key and no KDF parameters; keeps nothing outside the file. `opts` is not used.
[[nodiscard]] std::unique_ptr<KeyProvider> makePlaintextProvider(const ProviderOptions& opts = {});

}  // namespace otk::core
