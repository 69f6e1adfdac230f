// A small client of the user's D-Bus session bus: a connection, method calls with a time
// limit, messages built and read in D-Bus type notation, and signal subscriptions.
//
// It rests on sd-bus, loaded from libsystemd the first time a connection is opened (see
// dbus_api.hpp). A Connection belongs to one thread; every user opens its own.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace otk::dbus {

struct Api;

/// One D-Bus message. Building and reading keep the first failure and skip everything after
/// it; `status()` reports it. Move-only.
class Message {
 public:
  Message() = default;
  /// Takes over the reference `m`.
  Message(const Api* api, sd_bus_message* m) noexcept : api_(api), m_(m) {}
  ~Message();
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  [[nodiscard]] sd_bus_message* get() const { return m_; }

  /// Appends values described by `types` (sd-bus notation: "s", "ao" with a count, "a{ss}",
  /// "sv" with the variant's type, ...). Text arguments are `const char*`.
  Message& append(const char* types, ...);
  /// Appends `text` as a D-Bus string ("s"). A D-Bus string is valid UTF-8 without NUL
  /// characters; text that it cannot carry whole is a failure, never sent cut short.
  Message& append_string(std::string_view text);
  /// Appends `bytes` as an array of bytes ("ay").
  Message& append_bytes(std::string_view bytes);
  /// Opens and closes a container ('a' array, 'v' variant, 'r' structure, 'e' dictionary
  /// entry) whose contents are `contents`.
  Message& open(char type, const char* contents);
  Message& close();
  /// Wipes the message's memory when it is freed (for messages that carry secrets).
  Message& sensitive();

  /// Reads a value of basic type `type` that is text: 's', 'o' or 'g'.
  [[nodiscard]] std::string read_text(char type);
  [[nodiscard]] bool read_bool();
  /// Reads an array of bytes ("ay").
  [[nodiscard]] std::string read_bytes();
  /// Reads an array of text ("as" or "ao").
  [[nodiscard]] std::vector<std::string> read_texts();
  /// Enters a container of `type` whose contents are `contents`; `exit` leaves the current
  /// one.
  Message& enter(char type, const char* contents);
  Message& exit();
  /// Enters the next container of `type` in the current array; false, with no failure
  /// recorded, when the array has no more elements.
  [[nodiscard]] bool try_enter(char type, const char* contents);
  Message& skip(const char* types);
  /// The signature of what the variant at the current position holds ("" when the next value
  /// is not a variant or the message ended).
  [[nodiscard]] std::string peek_variant();

  [[nodiscard]] std::string path() const;
  [[nodiscard]] std::string interface() const;
  [[nodiscard]] std::string member() const;
  [[nodiscard]] std::string sender() const;

  /// The first failure of building or reading, as "D-Bus message: ...".
  [[nodiscard]] Status status() const;

 private:
  bool check(int r);

  const Api* api_ = nullptr;
  sd_bus_message* m_ = nullptr;
  int error_ = 0;  // first negative errno, 0 while all went well
  const char* reason_ = nullptr;  // what went wrong, when errno alone does not say it
};

/// Whether `text` can travel as a D-Bus string: valid UTF-8 holding no NUL character.
/// Gives what is wrong with it otherwise.
[[nodiscard]] Status check_string(std::string_view text);

/// Messages that match one rule, queued as they arrive until taken. The rule stays installed
/// while the subscription lives. Created only by Connection::subscribe.
class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  [[nodiscard]] bool empty() const { return queue_.empty(); }
  /// Removes and gives the oldest message; the queue must not be empty.
  [[nodiscard]] Message take();

 private:
  friend class Connection;
  explicit Subscription(const Api* api) : api_(api) {}

  const Api* api_;
  sd_bus_slot* slot_ = nullptr;
  std::deque<Message> queue_;
};

/// A connection to the user's session bus (DBUS_SESSION_BUS_ADDRESS, else
/// $XDG_RUNTIME_DIR/bus). Move-only; closed when destroyed.
class Connection {
 public:
  /// Connects and waits at most `timeout` for the bus to accept the connection; every method
  /// call made through it later waits at most `timeout` for its reply.
  [[nodiscard]] static Result<Connection> open_session(std::chrono::milliseconds timeout);

  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// A new method call to `member` of `interface` on object `path` of bus name `destination`.
  [[nodiscard]] Result<Message> method_call(const char* destination, const char* path,
                                            const char* interface, const char* member);
  /// Sends `call` and gives the reply. An error reply gives its message (its name when it
  /// has none); a missing reply fails after the connection's time limit.
  [[nodiscard]] Result<Message> call(Message& call);
  /// Sends `call` marked as wanting no reply, and does not wait for the service to act on
  /// it: for calls whose outcome changes nothing for the caller, which saves a round trip.
  /// Returns once the message is written to the socket (or after the time limit, failing);
  /// messages from one connection reach the service in the order they were sent.
  [[nodiscard]] Status send(Message& call);
  /// Installs the match rule `rule` (the bus has confirmed it when this returns).
  [[nodiscard]] Result<std::unique_ptr<Subscription>> subscribe(const std::string& rule);
  /// Handles incoming messages, feeding subscriptions, until `done` gives true. Waits without
  /// a time limit; fails when the connection breaks.
  [[nodiscard]] Status wait_until(const std::function<bool()>& done);

 private:
  Connection(const Api* api, sd_bus* bus, std::chrono::milliseconds timeout)
      : api_(api), bus_(bus), timeout_(timeout) {}

  const Api* api_ = nullptr;
  sd_bus* bus_ = nullptr;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace otk::dbus
