// The payload as JSON: the object {"accounts": {name: account, ...}} that the vault seals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/wipe.hpp"
#include "core/store.hpp"

namespace otk::core {

/// The compact JSON of `payload`: names in byte order, "description" and "favorite" left
/// out when empty, date-times in RFC 3339; an absent map is written as null. Fails on a
/// date-time that cannot be written.
[[nodiscard]] Result<SecretBytes> marshalPayload(const Payload& payload);

/// Reads a payload from `text` by the vault's JSON rules. An absent or null "accounts"
/// leaves the map absent; a repeated "accounts" replaces the earlier one; a repeated name
/// replaces the earlier record whole.
[[nodiscard]] Result<Payload> parsePayload(std::string_view text);

/// As `parsePayload`, reading `text` where it is when it has `json::kPadding` bytes of spare
/// capacity; `text` is taken over either way.
[[nodiscard]] Result<Payload> parsePayloadBuffer(SecretBytes&& text);

/// As `parsePayloadBuffer`, with every account read and checked but only the one named
/// `name` (byte for byte; the later of repeated ones) kept: that account, or none.
[[nodiscard]] Result<std::optional<Account>> parsePayloadAccount(SecretBytes&& text,
                                                                std::string_view name);

}  // namespace otk::core
