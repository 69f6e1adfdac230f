// The table of key providers: each row makes the provider it names, and the lists of names
// that flag texts and messages show follow the table's order.
#include <gtest/gtest.h>

#include "core/providers/providers.hpp"

namespace otk::core {
namespace {

// The loop checks every row of kProviders: newKeyProvider must succeed for the row's Name, the
// provider it makes must report that same name, and cipherFor must return the row's Cipher, which
// may not be empty. Alongside, it records whether any row is Automatic and has no Available check,
// because "auto" needs such a row to fall back on.
TEST(Providers, EachRowMakesTheProviderItNames) {
  bool automatic_fallback = false;
  for (const ProviderRow& row : kProviders) {
    automatic_fallback = automatic_fallback || (row.Automatic && row.Available == nullptr);
    SCOPED_TRACE(std::string(row.Name));
    auto provider = newKeyProvider(row.Name, ProviderOptions{});
    ASSERT_TRUE(provider) << provider.error().message();
    EXPECT_EQ((*provider)->Name(), row.Name);
    EXPECT_EQ(cipherFor(row.Name), row.Cipher);
    EXPECT_FALSE(row.Cipher.empty());
  }
  EXPECT_TRUE(automatic_fallback) << "\"auto\" needs a provider that is always available";
  // cipherFor matches names exactly, so "Keyring" with a capital finds no row and gives an empty
  // string.
  EXPECT_EQ(cipherFor("Keyring"), "");
  // kProviderAuto has no row of its own, so newKeyProvider refuses it with the unknown-provider
  // message.
  auto unknown = newKeyProvider(kProviderAuto, ProviderOptions{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "неизвестный провайдер ключа \"auto\"");
}

TEST(Providers, NameLists) {
  // The arguments are the list kind, the separator between items and the separator before the last
  // item. The requests list puts "auto" before the rows, and the providers list holds only the
  // rows.
  EXPECT_EQ(providerNames(ProviderList::requests, ", ", ", "),
            "auto, keyring, passphrase, plaintext");
  EXPECT_EQ(providerNames(ProviderList::providers, ", ", " или "),
            "keyring, passphrase или plaintext");
  EXPECT_EQ(providerNames(ProviderList::providers, "|", "|"), "keyring|passphrase|plaintext");
}

TEST(Providers, PassphraseAndPlaintextAreTakenAsNamedUnknownNamesListTheChoices) {
  for (const std::string_view name : {kProviderPassphrase, kProviderPlaintext}) {
    auto chosen = resolveProvider(name);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, name);
  }
  // resolveProvider does not trim, so the leading blank makes the name unknown, and the error
  // lists every name a request accepts.
  auto unknown = resolveProvider(" keyring");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "неизвестный провайдер ключа \" keyring\" (допустимо: auto, keyring, passphrase, "
            "plaintext)");
}

}  // namespace
}  // namespace otk::core
