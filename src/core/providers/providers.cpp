/*
 * Builds lookups on the kProviders table: joined name lists for messages, making a provider by
 * name, and choosing the provider for a request. For "auto" or an empty request, the choice is the
 * first automatic row whose availability check passes.
 */
#include "core/providers/providers.hpp"

#include <vector>

#include "base/quote.hpp"

namespace otk::core {

std::string providerNames(ProviderList which, std::string_view separator,
                          std::string_view last_separator) {
  std::vector<std::string_view> names;
  if (which == ProviderList::requests) {
    names.push_back(kProviderAuto);
  }
  for (const ProviderRow& row : kProviders) {
    names.push_back(row.Name);
  }
  std::string out;
  // With the names a, b, c, separator ", " and last separator " or ", this gives "a, b or c". A
  // single name stands alone, and no names give an empty string.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += i + 1 == names.size() ? last_separator : separator;
    }
    out += names[i];
  }
  return out;
}

Result<std::unique_ptr<KeyProvider>> newKeyProvider(std::string_view name,
                                                    const ProviderOptions& opts) {
  const ProviderRow* row = findProvider(name);
  if (row == nullptr) {
    return fail("неизвестный провайдер ключа " + quote(name));
  }
  return row->New(opts);
}

namespace {

// A row with no availability check counts as available.
bool available(const ProviderRow& row) { return row.Available == nullptr || row.Available(); }

}  // namespace

Result<std::string> resolveProvider(std::string_view requested) {
  if (requested.empty() || requested == kProviderAuto) {
    for (const ProviderRow& row : kProviders) {
      if (row.Automatic && available(row)) {
        return std::string(row.Name);
      }
    }
  }
  // An empty or "auto" request only gets here when no automatic row is available; findProvider
  // then finds no row, and the request fails as an unknown provider.
  const ProviderRow* row = findProvider(requested);
  if (row == nullptr) {
    return fail("неизвестный провайдер ключа " + quote(requested) +
                " (допустимо: " + providerNames(ProviderList::requests, ", ", ", ") + ")");
  }
  if (!available(*row)) {
    return fail(std::string(row->Unavailable));
  }
  return std::string(row->Name);
}

}  // namespace otk::core
