#include "core/vault_format.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/quote.hpp"

namespace otk::core {

namespace {

void writeKdf(json::Writer& w, const KDFParams& k) {
  w.begin_object();
  w.key("name");
  w.string(k.Name);
  w.key("salt");
  w.string(k.Salt);
  w.key("time");
  w.unsigned_integer(k.Time);
  w.key("memory");
  w.unsigned_integer(k.Memory);
  w.key("threads");
  w.unsigned_integer(k.Threads);
  w.key("key_len");
  w.unsigned_integer(k.KeyLen);
  w.end_object();
}

// The members that the additional authenticated data also holds, in their order.
void writeProtected(json::Writer& w, const VaultHeader& h, bool with_nonce) {
  w.key("version");
  w.integer(h.Version);
  w.key("vault_id");
  w.string(h.VaultID);
  w.key("provider");
  w.string(h.Provider);
  w.key("cipher");
  w.string(h.Cipher);
  if (with_nonce && !h.Nonce.empty()) {
    w.key("nonce");
    w.string(h.Nonce);
  }
  if (h.KDF) {
    w.key("kdf");
    writeKdf(w, *h.KDF);
  }
}

Status readKdf(json::Reader& r, std::optional<KDFParams>& kdf) {
  if (json::take_null(r)) {
    kdf.reset();
    return {};
  }
  OTK_TRY(json::expect_object(r));
  // A later "kdf" object is read over the earlier one: members it lacks stay.
  KDFParams& k = kdf ? *kdf : kdf.emplace();
  const json::Field fields[] = {
      {"name", [&](json::Reader& v) { return json::read_string(v, k.Name); }},
      {"salt", [&](json::Reader& v) { return json::read_string(v, k.Salt); }},
      {"time", [&](json::Reader& v) { return json::read_integer(v, k.Time); }},
      {"memory", [&](json::Reader& v) { return json::read_integer(v, k.Memory); }},
      {"threads", [&](json::Reader& v) { return json::read_integer(v, k.Threads); }},
      {"key_len", [&](json::Reader& v) { return json::read_integer(v, k.KeyLen); }},
  };
  return json::read_members(r, fields);
}

}  // namespace

Result<std::string> aad(const VaultHeader& header) {
  json::Writer w;
  w.begin_object();
  writeProtected(w, header, false);
  w.end_object();
  return w.take();
}

Status validateVaultHeader(const VaultHeader& header) {
  const std::string_view provider = header.Provider;
  const std::string_view cipher = header.Cipher;
  const std::string_view wanted = cipherFor(provider);
  if (wanted.empty()) {
    return fail("неподдерживаемый провайдер ключа vault: " + quote(provider));
  }
  if (cipher != wanted) {
    return fail("несовместимые провайдер и шифр vault: " + quote(provider) + "/" +
                quote(cipher));
  }
  return {};
}

namespace {

Status readHeader(json::Reader& r, VaultHeader& h) {
  if (json::take_null(r)) {
    return {};
  }
  const json::Field fields[] = {
      {"version", [&](json::Reader& v) { return json::read_integer(v, h.Version); }},
      {"vault_id", [&](json::Reader& v) { return json::read_string(v, h.VaultID); }},
      {"provider", [&](json::Reader& v) { return json::read_string(v, h.Provider); }},
      {"cipher", [&](json::Reader& v) { return json::read_string(v, h.Cipher); }},
      {"nonce", [&](json::Reader& v) { return json::read_string(v, h.Nonce); }},
      {"kdf", [&](json::Reader& v) { return readKdf(v, h.KDF); }},
      {"ciphertext", [&](json::Reader& v) { return json::read_string(v, h.Ciphertext); }},
  };
  return json::read_members(r, fields);
}

}  // namespace

Result<VaultHeader> parseVaultHeader(std::string_view text) {
  VaultHeader h;
  OTK_TRY(json::read_document(text, [&](json::Reader& r) { return readHeader(r, h); }));
  return h;
}

Result<VaultHeader> parseVaultHeaderBuffer(std::string&& text) {
  VaultHeader h;
  OTK_TRY(json::read_document_in_place(std::move(text),
                                       [&](json::Reader& r) { return readHeader(r, h); }));
  return h;
}

Result<std::string> marshalVaultHeaderFile(const VaultHeader& header) {
  json::Writer w(json::Layout::indented);
  w.reserve(512 + header.Ciphertext.size());  // the rest is a few hundred bytes
  w.begin_object();
  writeProtected(w, header, true);
  w.key("ciphertext");
  w.string(header.Ciphertext);
  w.end_object();
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

}  // namespace otk::core
