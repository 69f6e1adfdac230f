/*
 * Builds one table of the header's members, in file order, at compile time, and uses it to parse
 * the header and to write the file. Two slices of the same table produce the additional
 * authenticated data. The providers place their members between "nonce" and "ciphertext".
 */
#include "core/vault_format.hpp"

#include <array>
#include <span>

#include "base/json_reader.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/quote.hpp"
#include "core/providers/providers.hpp"

namespace otk::core {

namespace {

using HeaderMember = json::Member<VaultHeader>;

// The header's members in file order: the four the additional authenticated data starts
// with, "nonce", the members the providers fill (which the data also holds), "ciphertext".
constexpr std::size_t kProtectedCount = 4;
constexpr std::size_t kProviderDataAt = kProtectedCount + 1;
// Slots 0 to 3 hold the protected members, slot 4 holds "nonce", then come the rows that have
// header data, and the last slot holds "ciphertext". The size assumes exactly
// `kProviderHeaderDataCount` such rows, so that "ciphertext" fills the last slot.
constexpr auto kHeaderMembers = [] {
  std::array<HeaderMember, kProviderDataAt + kProviderHeaderDataCount + 1> members{};
  members[0] = json::member<&VaultHeader::Version>("version");
  members[1] = json::member<&VaultHeader::VaultID>("vault_id");
  members[2] = json::member<&VaultHeader::Provider>("provider");
  members[3] = json::member<&VaultHeader::Cipher>("cipher");
  members[4] = json::member<&VaultHeader::Nonce>("nonce", json::Omit::empty);
  std::size_t i = kProviderDataAt;
  for (const ProviderRow& row : kProviders) {
    if (row.hasHeaderData()) {
      members[i++] = row.HeaderData;
    }
  }
  members[i] = json::member<&VaultHeader::Ciphertext>("ciphertext");
  return members;
}();

// Both slices leave out "nonce" and "ciphertext", which sealing produces, so the data is the same
// before and after sealing.
constexpr std::span<const HeaderMember> kProtectedMembers =
    std::span(kHeaderMembers).first(kProtectedCount);
constexpr std::span<const HeaderMember> kProviderDataMembers =
    std::span(kHeaderMembers).subspan(kProviderDataAt, kProviderHeaderDataCount);

}  // namespace

Result<std::string> aad(const VaultHeader& header) {
  json::Writer w;
  w.begin_object();
  OTK_TRY(json::write_members(w, header, kProtectedMembers));
  OTK_TRY(json::write_members(w, header, kProviderDataMembers));
  w.end_object();
  return w.take();
}

Status validateVaultHeader(const VaultHeader& header) {
  const std::string_view provider = header.Provider;
  const std::string_view cipher = header.Cipher;
  const std::string_view wanted = cipherFor(provider);
  // An empty cipher means an unknown provider, and that is checked first: "keyring" with "none" is
  // reported as an incompatible pair, while an unknown provider is reported as unsupported.
  if (wanted.empty()) {
    return fail("неподдерживаемый провайдер ключа vault: " + quote(provider));
  }
  if (cipher != wanted) {
    return fail("несовместимые провайдер и шифр vault: " + quote(provider) + "/" +
                quote(cipher));
  }
  return {};
}

Result<VaultHeader> parseVaultHeader(std::string_view text) {
  return json::parse_record<VaultHeader>(text, kHeaderMembers);
}

Result<VaultHeader> parseVaultHeaderBuffer(std::string&& text) {
  return json::parse_record<VaultHeader>(std::move(text), kHeaderMembers);
}

Result<std::string> marshalVaultHeaderFile(const VaultHeader& header) {
  json::Writer w(json::Layout::indented);
  // The ciphertext dominates the size, so one reservation covers the whole file.
  w.reserve(512 + header.Ciphertext.size());  // the rest is a few hundred bytes
  OTK_TRY(json::write_record(w, header, kHeaderMembers));
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

}  // namespace otk::core
