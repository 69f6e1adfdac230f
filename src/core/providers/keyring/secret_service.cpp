/*
 * Talks to the Secret Service over a session-bus connection held in conn_, keeping one keyring
 * item per service and username pair. Each call builds a message with method(), sends it through
 * conn_ and reads the reply field by field, checking the reply's status only after the reads so
 * that any failed read fails the call. Unlock, CreateItem and Delete may answer with a prompt
 * path, which handlePrompt runs and waits on until the service ends it. getSecret and createItem
 * carry values in a session path that openSession returns.
 */
#include "core/providers/keyring/secret_service.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace otk::core {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kContentType = "text/plain; charset=utf8";

// Appends the dictionary {"service": service, "username": username} ("a{ss}").
void appendAttributes(dbus::Message& m, const std::string& service,
                      const std::string& username) {
  // Both search and createItem build their attributes here, so an item created for a pair is the
  // one a later search with the same pair finds.
  m.open('a', "{ss}");
  m.open('e', "ss").append_string("service").append_string(service).close();
  m.open('e', "ss").append_string("username").append_string(username).close();
  m.close();
}

}  // namespace

Result<SecretService> SecretService::connect() {
  auto conn = dbus::Connection::open_session(kSecretServiceCallTimeout);
  if (!conn) {
    return fail(wrap(conn.error(), "keyring not available: %w"));
  }
  return SecretService(std::move(*conn));
}

Result<dbus::Message> SecretService::method(const char* path, const char* interface,
                                            const char* member) {
  return conn_.method_call(kBusName, path, interface, member);
}

std::string SecretService::collection() {
  // Properties.Get returns the Collections property as a variant holding an array of object paths,
  // hence enter('v', "ao") below.
  auto call = method(kServicePath, "org.freedesktop.DBus.Properties", "Get");
  if (!call) {
    return kDefaultCollectionAlias;
  }
  call->append("ss", kServiceInterface, "Collections");
  auto reply = conn_.call(*call);
  if (!reply) {
    return kDefaultCollectionAlias;
  }
  reply->enter('v', "ao");
  const std::vector<std::string> collections = reply->read_texts();
  // Every failure along the way (building, sending or reading the reply) falls back to the default
  // alias instead of returning an error.
  if (!reply->status()) {
    return kDefaultCollectionAlias;
  }
  const bool has_login =
      std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end();
  return has_login ? kLoginCollection : kDefaultCollectionAlias;
}

Status SecretService::unlock(const std::string& path) {
  OTK_TRY_ASSIGN(dbus::Message call, method(kServicePath, kServiceInterface, "Unlock"));
  // An array ("ao") of exactly one object path, the count given before the element.
  call.append("ao", 1, path.c_str());
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  // The reply is the objects unlocked at once, then a prompt path, "/" when no prompt is needed.
  std::vector<std::string> unlocked = reply.read_texts();
  const std::string prompt = reply.read_text('o');
  OTK_TRY(reply.status());
  OTK_TRY_ASSIGN(PromptOutcome outcome, handlePrompt(prompt));
  // Objects unlocked at once and those from the prompt's result are judged together.
  unlocked.insert(unlocked.end(), outcome.objects.begin(), outcome.objects.end());
  // Example: unlocking the login collection without a prompt yields one object equal to path, so
  // ok holds. For the default alias the object reported may differ from the alias path, so any
  // single object counts; two objects, or none, always fail.
  const bool ok = !outcome.dismissed && unlocked.size() == 1 &&
                  (unlocked.front() == path || path == kDefaultCollectionAlias);
  if (!ok) {
    return fail("failed to unlock correct collection '" + path + "'");
  }
  return {};
}

Result<std::vector<std::string>> SecretService::search(const std::string& collection,
                                                       const std::string& service,
                                                       const std::string& username) {
  OTK_TRY_ASSIGN(dbus::Message call,
                 method(collection.c_str(), kCollectionInterface, "SearchItems"));
  appendAttributes(call, service, username);
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  std::vector<std::string> items = reply.read_texts();
  OTK_TRY(reply.status());
  return items;
}

Result<std::string> SecretService::openSession() {
  OTK_TRY_ASSIGN(dbus::Message call, method(kServicePath, kServiceInterface, "OpenSession"));
  // The "plain" algorithm with an empty string as its input variant; the reply is (output variant,
  // session path), so the output is skipped below.
  call.append("sv", "plain", "s", "");
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  reply.skip("v");
  std::string session = reply.read_text('o');
  OTK_TRY(reply.status());
  return session;
}

Status SecretService::closeSession(const std::string& session) {
  OTK_TRY_ASSIGN(dbus::Message call, method(session.c_str(), kSessionInterface, "Close"));
  // send does not wait for a reply, so a failure the service reports on closing never reaches this
  // caller.
  return conn_.send(call);
}

Result<SecretBytes> SecretService::getSecret(const std::string& item,
                                              const std::string& session) {
  OTK_TRY_ASSIGN(dbus::Message call, method(item.c_str(), kItemInterface, "GetSecret"));
  call.append("o", session.c_str());
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  reply.sensitive();
  // (session, parameters, value, content type); only the value matters.
  reply.enter('r', "oayays").skip("oay");
  SecretBytes value(reply.read_bytes());
  reply.skip("s").exit();
  OTK_TRY(reply.status());
  return value;
}

Status SecretService::createItem(const std::string& collection, const std::string& service,
                                  const std::string& username, const std::string& session,
                                  std::string_view value) {
  OTK_TRY_ASSIGN(dbus::Message call,
                 method(collection.c_str(), kCollectionInterface, "CreateItem"));
  const std::string label = "Password for '" + username + "' on '" + service + "'";
  call.sensitive();
  call.open('a', "{sv}");
  call.open('e', "sv").append_string("org.freedesktop.Secret.Item.Label");
  call.open('v', "s").append_string(label).close();
  call.close();
  call.open('e', "sv").append_string("org.freedesktop.Secret.Item.Attributes");
  call.open('v', "a{ss}");
  appendAttributes(call, service, username);
  // Closes the inner variant, then its dict entry, then the outer property array, in that order.
  call.close();
  call.close();
  call.close();
  // The secret struct: session, empty parameters (plain sessions have none), the value bytes and
  // its content type.
  call.open('r', "oayays")
      .append("o", session.c_str())
      .append_bytes("")
      .append_bytes(value)
      .append("s", kContentType)
      .close();
  call.append("b", 1);  // replace an item with the same attributes
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  // The reply is (item path, prompt path); the item path is skipped because only the prompt's
  // outcome decides success.
  reply.skip("o");
  const std::string prompt = reply.read_text('o');
  OTK_TRY(reply.status());
  return handleChangePrompt(prompt);
}

Status SecretService::deleteItem(const std::string& item) {
  OTK_TRY_ASSIGN(dbus::Message call, method(item.c_str(), kItemInterface, "Delete"));
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  const std::string prompt = reply.read_text('o');
  OTK_TRY(reply.status());
  return handleChangePrompt(prompt);
}

Status SecretService::handleChangePrompt(const std::string& prompt) {
  OTK_TRY_ASSIGN(PromptOutcome outcome, handlePrompt(prompt));
  // A dismissed prompt means the service did not make the change; calling that success
  // would, for a new vault, leave a vault whose key was never stored.
  if (outcome.dismissed) {
    return fail("the Secret Service prompt was dismissed");
  }
  return {};
}

Result<std::string> SecretService::nameOwner() {
  // Asks the bus daemon for the unique connection name that currently owns kBusName; signals carry
  // that unique name as their sender, which handlePrompt compares against.
  OTK_TRY_ASSIGN(dbus::Message call, conn_.method_call("org.freedesktop.DBus",
                                                       "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetNameOwner"));
  call.append("s", kBusName);
  OTK_TRY_ASSIGN(dbus::Message reply, conn_.call(call));
  std::string owner = reply.read_text('s');
  OTK_TRY(reply.status());
  return owner;
}

Result<SecretService::PromptOutcome> SecretService::handlePrompt(const std::string& prompt) {
  PromptOutcome outcome;
  // "/" means the service needs no prompt: the outcome is not dismissed and lists no objects.
  if (prompt == "/") {
    return outcome;
  }
  // Watch the service's name before learning its owner, so that the service leaving the
  // bus at any moment from here on ends the wait instead of prolonging it without end.
  OTK_TRY_ASSIGN(std::unique_ptr<dbus::Subscription> owner_changes,
                 conn_.subscribe("type='signal',sender='org.freedesktop.DBus',"
                                 "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                                 "member='NameOwnerChanged',arg0='" +
                                 std::string(kBusName) + "'"));
  OTK_TRY_ASSIGN(const std::string owner, nameOwner());
  // Only the service's own connection may end its prompt: anyone on the bus can send a
  // signal that claims the prompt's path. The subscription is in place before Prompt is
  // called, so that a Completed sent right after Prompt's reply is not missed.
  OTK_TRY_ASSIGN(std::unique_ptr<dbus::Subscription> signals,
                 conn_.subscribe("type='signal',sender='" + owner + "',path='" + prompt +
                                 "',interface='" + kPromptInterface + "'"));
  OTK_TRY_ASSIGN(dbus::Message call, method(prompt.c_str(), kPromptInterface, "Prompt"));
  // The single argument is the window id; an empty string gives none.
  call.append("s", "");
  // Prompt's reply carries nothing of interest; the prompt ends only through a signal.
  OTK_TRY(conn_.call(call));

  std::optional<dbus::Message> signal;
  bool owner_gone = false;
  OTK_TRY(conn_.wait_until([&] {
    // Drains the queued prompt signals, rechecking sender, path and interface, and stops at the
    // first match so later ones stay queued.
    while (!signal && !signals->empty()) {
      dbus::Message m = signals->take();
      if (m.sender() == owner && m.path() == prompt && m.interface() == kPromptInterface) {
        signal = std::move(m);
      }
    }
    while (!owner_changes->empty()) {
      dbus::Message m = owner_changes->take();
      // NameOwnerChanged carries (name, old owner, new owner); after skipping the name, the old
      // owner equal to the saved owner means that connection gave up the service's name.
      m.skip("s");
      owner_gone = owner_gone || m.read_text('s') == owner;
    }
    return signal.has_value() || owner_gone;
  }));
  // Reached only when the owner left and no matching prompt signal arrived; when both happen in
  // one check, the signal wins.
  if (!signal) {
    return fail("the Secret Service left the bus while its prompt was open");
  }
  // Any other signal of the prompt ends the wait with an empty result.
  if (signal->member() != "Completed") {
    return outcome;
  }
  // Completed carries (dismissed flag, result variant).
  outcome.dismissed = signal->read_bool();
  const std::string contents = signal->peek_variant();
  // The result is either an array of paths or a single path; any other type leaves objects empty
  // without failing.
  if (contents == "ao") {
    signal->enter('v', "ao");
    outcome.objects = signal->read_texts();
    signal->exit();
  } else if (contents == "o") {
    signal->enter('v', "o");
    outcome.objects.push_back(signal->read_text('o'));
    signal->exit();
  }
  OTK_TRY(signal->status());
  return outcome;
}

}  // namespace otk::core
