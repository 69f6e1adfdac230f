// The keyring store interface, through which all keyring access goes, and the process-wide
// store that the keyring provider and the probe use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::core {

/// The service name of every keyring entry otk reads or writes.
inline constexpr const char* kKeyringService = "otk";

/// The OS keyring. Get and Delete report a missing entry with an error of identity
/// Errc::keyring_not_found. Implementations accept calls from two threads at once.
class KeyringStore {
 public:
  virtual ~KeyringStore() = default;
  [[nodiscard]] virtual Status Delete(const std::string& service, const std::string& user) = 0;
  [[nodiscard]] virtual Result<SecretBytes> Get(const std::string& service,
                                                const std::string& user) = 0;
  [[nodiscard]] virtual Status Set(const std::string& service, const std::string& user,
                                   std::string_view value) = 0;
};

/// The process-wide keyring store (the OS keyring unless replaced); read at every call.
[[nodiscard]] std::shared_ptr<KeyringStore> keyringStore();
/// Replaces the process-wide keyring store (tests).
void setKeyringStore(std::shared_ptr<KeyringStore> store);

}  // namespace otk::core
