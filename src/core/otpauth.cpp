#include "core/otpauth.hpp"

#include <array>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "core/totp.hpp"

namespace otk::core {

namespace {

constexpr std::string_view kScheme = "otpauth:";

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "%HH" escapes decoded; nullopt for a "%" without two hex digits. A "+" stays a "+": no
// Base32 secret holds one, and in a label it is a literal character.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) {
      return std::nullopt;
    }
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::unexpected<Error> refuse(std::string_view what) {
  return fail("ссылка otpauth: " + std::string(what));
}

// The parameters the link's meaning depends on; each may be given once.
enum Param : std::size_t { kSecret, kIssuer, kAlgorithm, kDigits, kPeriod, kParamCount };
constexpr std::array<std::string_view, kParamCount> kParamNames{"secret", "issuer", "algorithm",
                                                                "digits", "period"};

std::optional<Param> knownParam(std::string_view lowered) {
  for (std::size_t i = 0; i < kParamCount; ++i) {
    if (kParamNames[i] == lowered) {
      return static_cast<Param>(i);
    }
  }
  return std::nullopt;
}

// Calls `visit(piece, separator)` for each piece of `text` between "?", "&" and "#", with the
// character that ends it ('\0' for the last), while `visit` returns true. Every piece is
// looked at, not only the query: a link typed without its "?" or with a stray "#" still
// keeps its secret out of a message.
template <class Visit>
void forEachPiece(std::string_view text, Visit visit) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of("?&#", start);
    const std::string_view item =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const char separator = end == std::string_view::npos ? '\0' : text[end];
    if (!visit(item, separator) || separator == '\0') {
      return;
    }
    start = end + 1;
  }
}

// Whether the piece `item` is a secret parameter: "secret=" in any case, the name
// perhaps percent-encoded.
bool isSecretItem(std::string_view item) {
  const std::size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    return false;
  }
  const auto name = percentDecode(item.substr(0, eq));
  return name && asciiLower(*name) == "secret";
}

}  // namespace

bool isKeyLink(std::string_view text) {
  const std::string_view t = utf8::trim_space(text);
  return t.size() >= kScheme.size() && asciiLower(t.substr(0, kScheme.size())) == kScheme;
}

Result<KeyLink> parseKeyLink(std::string_view text) {
  std::string_view rest = utf8::trim_space(text);
  if (!isKeyLink(rest)) {
    return refuse("текст не начинается с otpauth://");
  }
  rest.remove_prefix(kScheme.size());
  if (!rest.starts_with("//")) {
    return refuse("неверный вид ссылки (ожидается otpauth://totp/МЕТКА?secret=...)");
  }
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    return refuse("нет параметров после \"?\" (нужен хотя бы secret)");
  }
  const std::string_view before = rest.substr(0, q);
  const std::string_view query = rest.substr(q + 1);

  // The type is not shown: a mistyped link may hold anything there, the secret included.
  const std::size_t slash = before.find('/');
  const std::string type = asciiLower(before.substr(0, slash));
  if (type == "hotp") {
    return refuse("тип hotp (по счётчику) не поддерживается, только totp");
  }
  if (type != "totp") {
    return refuse("тип ссылки не поддерживается (ожидается otpauth://totp/...)");
  }
  KeyLink link;
  if (slash != std::string_view::npos) {
    auto label = percentDecode(before.substr(slash + 1));
    if (!label) {
      return refuse("неверная %-последовательность в метке");
    }
    link.Label = utf8::to_valid(*label);
  }

  // Values as secret bytes: the secret is one of them.
  std::array<std::optional<SecretBytes>, kParamCount> values;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) {
      end = query.size();
    }
    const std::string_view item = query.substr(start, end - start);
    start = end + 1;
    if (item.empty()) {
      continue;
    }
    const std::size_t eq = item.find('=');
    const auto name = percentDecode(item.substr(0, eq));
    if (!name) {
      return refuse("неверная %-последовательность в имени параметра");
    }
    // Names in any case: a "Digits=8" passed over as unknown would give wrong codes.
    const auto param = knownParam(asciiLower(*name));
    if (!param) {
      continue;
    }
    const std::string shown(kParamNames[*param]);
    if (values[*param]) {
      return refuse("параметр " + shown + " указан больше одного раза");
    }
    const auto value =
        percentDecode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!value) {
      return refuse("неверная %-последовательность в параметре " + shown);
    }
    values[*param] = SecretBytes(std::move(*value));
  }

  if (!values[kSecret]) {
    return refuse("нет параметра secret");
  }
  if (values[kAlgorithm] && asciiLower(values[kAlgorithm]->view()) != "sha1") {
    return refuse("алгоритм " + quote(values[kAlgorithm]->view()) +
                  " не поддерживается (только SHA1)");
  }
  if (values[kDigits] && *values[kDigits] != "6") {
    return refuse("длина кода " + quote(values[kDigits]->view()) +
                  " не поддерживается (только 6 цифр)");
  }
  if (values[kPeriod] && *values[kPeriod] != "30") {
    return refuse("период " + quote(values[kPeriod]->view()) +
                  " не поддерживается (только 30 секунд)");
  }
  // The usual secret rules, so a link's secret is held to exactly what a typed one is. Their
  // messages give positions and reasons, never the text.
  auto secret = normalizeAndValidateSecret(values[kSecret]->view());
  if (!secret) {
    return fail(wrap(secret.error(), "ссылка otpauth: параметр secret: %w"));
  }
  link.Secret = std::move(*secret);
  return link;
}

std::string redactKeyLink(std::string_view text) {
  if (!isKeyLink(text)) {
    return std::string(text);
  }
  std::string out;
  forEachPiece(text, [&](std::string_view item, char separator) {
    if (isSecretItem(item)) {
      out += item.substr(0, item.find('=') + 1);
      out += "***";
    } else {
      out += item;
    }
    if (separator != '\0') {
      out += separator;
    }
    return true;
  });
  return out;
}

bool keyLinkHasSecret(std::string_view text) {
  if (!isKeyLink(text)) {
    return false;
  }
  bool found = false;
  forEachPiece(text, [&](std::string_view item, char) {
    found = isSecretItem(item);
    return !found;
  });
  return found;
}

Result<SecretText> secretFromText(std::string_view text) {
  if (!isKeyLink(text)) {
    return SecretText{SecretBytes(text), std::nullopt};
  }
  OTK_TRY_ASSIGN(KeyLink link, parseKeyLink(text));
  return SecretText{std::move(link.Secret), std::move(link.Label)};
}

}  // namespace otk::core
