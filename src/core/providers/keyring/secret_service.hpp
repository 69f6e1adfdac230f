// A client of the freedesktop Secret Service (org.freedesktop.secrets on the session bus):
// the handful of calls the OS keyring adapter makes to keep one item per entry, with the
// service's unlock prompts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/dbus.hpp"
#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::core {

inline constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
inline constexpr const char* kDefaultCollectionAlias = "/org/freedesktop/secrets/aliases/default";
/// How long a call to the bus or the service may go unanswered. Prompts have no limit.
inline constexpr std::chrono::milliseconds kSecretServiceCallTimeout{5000};

class SecretService {
 public:
  /// A new connection to the session bus ("keyring not available: %w" when there is none).
  [[nodiscard]] static Result<SecretService> connect();

  /// The collection entries live in: the login collection when the service lists it, else
  /// (also when the list cannot be read) the default alias.
  [[nodiscard]] std::string collection();
  /// Unlocks the object `path`, through the service's prompt when it asks for one. Fails with
  /// "failed to unlock correct collection '<path>'" unless exactly `path` (for the default
  /// alias, any one object) comes out unlocked.
  [[nodiscard]] Status unlock(const std::string& path);
  /// The items of collection `collection` whose attributes are `service` and `username`.
  [[nodiscard]] Result<std::vector<std::string>> search(const std::string& collection,
                                                        const std::string& service,
                                                        const std::string& username);
  /// Opens a session without transport encryption ("plain") and gives its path.
  [[nodiscard]] Result<std::string> openSession();
  /// Closes session `session` without waiting for the service's answer (see
  /// dbus::Connection::send): the session's end changes nothing for this process. Fails only
  /// when the call cannot be sent.
  [[nodiscard]] Status closeSession(const std::string& session);
  /// The value of item `item`, transferred in session `session`.
  [[nodiscard]] Result<SecretBytes> getSecret(const std::string& item,
                                               const std::string& session);
  /// Creates, or replaces in place, the item of `collection` whose attributes are `service`
  /// and `username`, holding `value`. A dismissed prompt is a failure.
  [[nodiscard]] Status createItem(const std::string& collection, const std::string& service,
                                   const std::string& username, const std::string& session,
                                   std::string_view value);
  /// Deletes item `item`. A dismissed prompt is a failure.
  [[nodiscard]] Status deleteItem(const std::string& item);

 private:
  struct PromptOutcome {
    bool dismissed = false;
    std::vector<std::string> objects;  ///< the object paths of the prompt's result
  };

  explicit SecretService(dbus::Connection conn) : conn_(std::move(conn)) {}
  [[nodiscard]] Result<dbus::Message> call(dbus::Message& call) { return conn_.call(call); }
  [[nodiscard]] Result<dbus::Message> method(const char* path, const char* interface,
                                             const char* member);
  [[nodiscard]] Result<std::string> nameOwner();
  /// Runs prompt `prompt` ("/" means none) and waits, without a time limit, for its end.
  [[nodiscard]] Result<PromptOutcome> handlePrompt(const std::string& prompt);
  [[nodiscard]] Status handleChangePrompt(const std::string& prompt);

  dbus::Connection conn_;
};

}  // namespace otk::core
