// The process-wide keyring store, and osKeyring: the store that keeps each entry as an item
// of the user's Secret Service, labelled "Password for '<user>' on '<service>'" and found by
// its two attributes, service and username.
#include "core/providers/keyring/keyring_store.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "core/providers/keyring/os_keyring.hpp"
#include "core/providers/keyring/secret_service.hpp"

namespace otk::core {

namespace {

Error notFound() { return Error("secret not found in keyring", Errc::keyring_not_found); }

// Closes a Secret Service session on every way out of the scope that opened it.
class SessionGuard {
 public:
  SessionGuard(SecretService& ss, std::string path) : ss_(ss), path_(std::move(path)) {}
  ~SessionGuard() {
    // The operation's own result is what counts; a failed close changes nothing for it.
    std::ignore = ss_.closeSession(path_);
  }
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  SecretService& ss_;
  std::string path_;
};

// The service and user name travel as D-Bus strings; a name those cannot carry whole is
// refused before the bus is reached, so that no other entry, named by a cut-short name,
// is read, replaced or deleted in its place.
Status checkNames(const std::string& service, const std::string& user) {
  OTK_TRY(dbus::check_string(service));
  return dbus::check_string(user);
}

class OsKeyring final : public KeyringStore {
 public:
  // Each call has its own connection, so calls from two threads do not meet.
  Status Delete(const std::string& service, const std::string& user) override {
    OTK_TRY(checkNames(service, user));
    OTK_TRY_ASSIGN(SecretService ss, SecretService::connect());
    OTK_TRY_ASSIGN(const std::string item, findItem(ss, service, user));
    return ss.deleteItem(item);
  }

  Result<SecretBytes> Get(const std::string& service, const std::string& user) override {
    OTK_TRY(checkNames(service, user));
    OTK_TRY_ASSIGN(SecretService ss, SecretService::connect());
    OTK_TRY_ASSIGN(const std::string item, findItem(ss, service, user));
    OTK_TRY_ASSIGN(std::string session_path, ss.openSession());
    const SessionGuard session(ss, std::move(session_path));
    OTK_TRY(ss.unlock(item));
    return ss.getSecret(item, session.path());
  }

  Status Set(const std::string& service, const std::string& user,
             std::string_view value) override {
    OTK_TRY(checkNames(service, user));
    OTK_TRY_ASSIGN(SecretService ss, SecretService::connect());
    OTK_TRY_ASSIGN(std::string session_path, ss.openSession());
    const SessionGuard session(ss, std::move(session_path));
    const std::string collection = ss.collection();
    OTK_TRY(ss.unlock(collection));
    return ss.createItem(collection, service, user, session.path(), value);
  }

 private:
  static Result<std::string> findItem(SecretService& ss, const std::string& service,
                                      const std::string& user) {
    const std::string collection = ss.collection();
    OTK_TRY(ss.unlock(collection));
    OTK_TRY_ASSIGN(const std::vector<std::string> items, ss.search(collection, service, user));
    if (items.empty()) {
      return fail(notFound());
    }
    return items.front();
  }
};

struct StoreSlot {
  std::mutex mu;
  std::shared_ptr<KeyringStore> store;
};

StoreSlot& storeSlot() {
  // Never destroyed: a probe thread abandoned at exit may still hold what it read from here.
  static StoreSlot* const slot = new StoreSlot{{}, osKeyring()};
  return *slot;
}

}  // namespace

std::shared_ptr<KeyringStore> osKeyring() { return std::make_shared<OsKeyring>(); }

std::shared_ptr<KeyringStore> keyringStore() {
  StoreSlot& slot = storeSlot();
  const std::lock_guard<std::mutex> lock(slot.mu);
  return slot.store;
}

void setKeyringStore(std::shared_ptr<KeyringStore> store) {
  StoreSlot& slot = storeSlot();
  const std::lock_guard<std::mutex> lock(slot.mu);
  slot.store = std::move(store);
}

}  // namespace otk::core
