// Key links: the otpauth://totp/LABEL?secret=...&issuer=... text that services show beside
// their QR code and that phone apps and password managers export. Wherever a secret is
// read, such a link may stand for it; only its Base32 secret is kept, after the same checks
// as a typed secret. A link whose parameters would give different codes (another hash,
// length or step, or a counter-based type) is refused, never approximated.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::core {

/// What a key link gives.
struct KeyLink {
  SecretBytes Secret;  ///< the normalised Base32 secret, checked like a typed one
  std::string Label;   ///< the percent-decoded label ("Issuer:account"), valid UTF-8
};

/// True when `text`, without surrounding white space, begins with the scheme "otpauth:" in
/// any case; such a text is read as a key link, never as Base32.
[[nodiscard]] bool isKeyLink(std::string_view text);

/// Reads the key link `text` (surrounding white space ignored). Fails, with a message that
/// names the part of the link at fault and never shows the secret, on a malformed link, a
/// type other than totp, a missing or repeated secret, a repeated known parameter, an
/// algorithm other than SHA1, digits other than 6, a period other than 30, or a secret that
/// `normalizeAndValidateSecret` refuses. Unknown parameters are ignored.
[[nodiscard]] Result<KeyLink> parseKeyLink(std::string_view text);

/// `text` for messages: a key link with the value of each secret parameter replaced by
/// "***"; any other text unchanged.
[[nodiscard]] std::string redactKeyLink(std::string_view text);

/// True when `text` is a key link holding a secret parameter (even an empty or malformed
/// one): exactly the texts in which `redactKeyLink` masks something.
[[nodiscard]] bool keyLinkHasSecret(std::string_view text);

/// A secret as the user gave it, resolved.
struct SecretText {
  SecretBytes Secret;                ///< the text to check and store as a secret
  std::optional<std::string> Label;  ///< the label, when the text was a key link
};

/// For a key link, its secret (normalised) and label, or `parseKeyLink`'s error; any other
/// `text` is returned unchanged, for the usual secret checks.
[[nodiscard]] Result<SecretText> secretFromText(std::string_view text);

}  // namespace otk::core
