/*
 * Wraps sd-bus through the `Api` table of function pointers loaded at run time, so every
 * libsystemd call here goes through `api_`. `Message` builds or reads one message and keeps the
 * first negative errno in `error_` through `check`, turning each later step into a no-op until
 * `status()` reports it. `Connection` opens the session bus, makes messages with `method_call`,
 * and then sends them with `call` or `send`. `open_session`, `send` and `wait_until` all drive the
 * bus with the same loop: `process` while it does work, then `wait`. During those loops the match
 * callback fills each `Subscription` queue with referenced messages.
 */
#include "base/dbus.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/dbus_api.hpp"
#include "base/utf8.hpp"

namespace otk::dbus {

namespace {

// One text for every step of `open_session`, so a caller sees the same failure whichever step
// broke.
constexpr const char* kConnectFailed = "cannot connect to the D-Bus session bus";

constexpr const char* kTextWithNul = "text holds a NUL character";
constexpr const char* kTextNotUtf8 = "text is not valid UTF-8";

// What keeps `text` from being a D-Bus string, or nullptr when nothing does.
const char* string_fault(std::string_view text) {
  // A NUL is tested apart from decoding because it is a valid one-byte UTF-8 sequence that still
  // cannot travel. For "a\0b", the 'a' is decoded and dropped, and the next pass returns
  // kTextWithNul.
  while (!text.empty()) {
    if (text.front() == '\0') {
      return kTextWithNul;
    }
    const utf8::Decoded d = utf8::decode(text);
    if (!d.valid) {
      return kTextNotUtf8;
    }
    text.remove_prefix(d.size);
  }
  return nullptr;
}

// The sd-bus getters may give nullptr, and building a std::string from a null pointer is
// undefined, so null becomes "".
std::string text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// A deadline already passed gives a negative duration, which becomes 0 here. For example, 1500 ms
// gives 1500000 µs.
std::uint64_t to_usec(std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

}  // namespace

// ---- Message ----

Message::~Message() {
  // A default or moved-from message holds nullptr and has nothing to release.
  if (m_ != nullptr) {
    api_->message_unref(m_);
  }
}

// The source is left with nullptr so that its destructor does not unref the message this one now
// owns.
Message::Message(Message&& other) noexcept
    : api_(other.api_),
      m_(std::exchange(other.m_, nullptr)),
      error_(other.error_),
      reason_(other.reason_) {}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    // The reference held so far is dropped before the other's is taken; the self-move test keeps
    // this from dropping the very message it would keep.
    if (m_ != nullptr) {
      api_->message_unref(m_);
    }
    api_ = other.api_;
    m_ = std::exchange(other.m_, nullptr);
    error_ = other.error_;
    reason_ = other.reason_;
  }
  return *this;
}

bool Message::check(int r) {
  // Only the first failure sticks, and a positive r is success. For example, read_basic giving 0
  // at the end of an array sets error_ to -ENXIO, which status() then reports.
  if (error_ == 0 && r <= 0) {
    // 0 means the value was not there: the reader reached the end of its container.
    error_ = r < 0 ? r : -ENXIO;
  }
  return error_ == 0;
}

Message& Message::append(const char* types, ...) {
  if (error_ == 0) {
    va_list ap;
    va_start(ap, types);
    const int r = api_->message_appendv(m_, types, ap);
    va_end(ap);
    // Writers map success to 1, because `check` reads 0 as a value missing, and that only makes
    // sense when reading.
    check(r < 0 ? r : 1);
  }
  return *this;
}

Message& Message::append_string(std::string_view text) {
  if (error_ != 0) {
    return *this;
  }
  if (const char* fault = string_fault(text); fault != nullptr) {
    // sd-bus takes a C string: a NUL would end it early and the rest would silently go
    // missing, so text that cannot travel whole does not travel at all.
    error_ = -EINVAL;
    reason_ = fault;
    return *this;
  }
  // The copy supplies the terminating NUL that a string_view lacks; the check above has ruled out
  // any NUL inside.
  const std::string copy(text);
  return append("s", copy.c_str());
}

Message& Message::append_bytes(std::string_view bytes) {
  if (error_ == 0) {
    // Bytes need no check: they go with an explicit length, so NUL and invalid UTF-8 pass whole.
    const int r = api_->message_append_array(m_, 'y', bytes.data(), bytes.size());
    check(r < 0 ? r : 1);
  }
  return *this;
}

Message& Message::open(char type, const char* contents) {
  if (error_ == 0) {
    const int r = api_->message_open_container(m_, type, contents);
    check(r < 0 ? r : 1);
  }
  return *this;
}

Message& Message::close() {
  if (error_ == 0) {
    const int r = api_->message_close_container(m_);
    check(r < 0 ? r : 1);
  }
  return *this;
}

Message& Message::sensitive() {
  // Without the optional function, or without a message, this does nothing and the message is not
  // wiped.
  if (m_ != nullptr && api_->message_sensitive != nullptr) {
    api_->message_sensitive(m_);
  }
  return *this;
}

std::string Message::read_text(char type) {
  const char* s = nullptr;
  // `s` points into the message, so it is copied into a std::string before the message can be
  // freed.
  if (error_ != 0 || !check(api_->message_read_basic(m_, type, &s))) {
    return {};
  }
  return text_or_empty(s);
}

bool Message::read_bool() {
  int b = 0;
  if (error_ != 0 || !check(api_->message_read_basic(m_, 'b', &b))) {
    return false;
  }
  return b != 0;
}

std::string Message::read_bytes() {
  const void* p = nullptr;
  std::size_t n = 0;
  if (error_ != 0 || !check(api_->message_read_array(m_, 'y', &p, &n))) {
    return {};
  }
  // An empty array may give a null `p`, which std::string(p, n) must not receive.
  return n == 0 ? std::string() : std::string(static_cast<const char*>(p), n);
}

std::vector<std::string> Message::read_texts() {
  std::vector<std::string> out;
  char** list = nullptr;
  if (error_ != 0 || !check(api_->message_read_strv(m_, &list))) {
    return out;
  }
  // The list and its strings were allocated by libsystemd with malloc.
  for (char** p = list; p != nullptr && *p != nullptr; ++p) {
    out.emplace_back(*p);
    std::free(*p);
  }
  std::free(list);
  return out;
}

Message& Message::enter(char type, const char* contents) {
  if (error_ == 0) {
    // The result goes straight to `check`, so 0 (no further element) is recorded as -ENXIO, unlike
    // in try_enter.
    check(api_->message_enter_container(m_, type, contents));
  }
  return *this;
}

Message& Message::exit() {
  if (error_ == 0) {
    const int r = api_->message_exit_container(m_);
    check(r < 0 ? r : 1);
  }
  return *this;
}

bool Message::try_enter(char type, const char* contents) {
  if (error_ != 0) {
    return false;
  }
  const int r = api_->message_enter_container(m_, type, contents);
  // Here 0 only ends the array; just a negative result is recorded.
  if (r < 0) {
    check(r);
  }
  return r > 0;
}

Message& Message::skip(const char* types) {
  if (error_ == 0) {
    const int r = api_->message_skip(m_, types);
    check(r < 0 ? r : 1);
  }
  return *this;
}

std::string Message::peek_variant() {
  char type = 0;
  const char* contents = nullptr;
  // A failed peek records no error: a failure, the end of the message and a non-variant all give
  // "".
  if (error_ != 0 || api_->message_peek_type(m_, &type, &contents) <= 0 || type != 'v') {
    return {};
  }
  return text_or_empty(contents);
}

std::string Message::path() const { return text_or_empty(api_->message_get_path(m_)); }
std::string Message::interface() const {
  return text_or_empty(api_->message_get_interface(m_));
}
std::string Message::member() const { return text_or_empty(api_->message_get_member(m_)); }
std::string Message::sender() const { return text_or_empty(api_->message_get_sender(m_)); }

Status Message::status() const {
  // `reason_` is set only by append_string, next to -EINVAL, so negating error_ gives EINVAL.
  if (reason_ != nullptr) {
    return fail(Error(std::string("D-Bus message: ") + reason_, Errc::none, -error_));
  }
  if (error_ != 0) {
    // error_ holds a negative errno, while from_errno takes a positive one.
    return fail(Error::from_errno(-error_, "D-Bus message"));
  }
  return {};
}

Status check_string(std::string_view text) {
  // The same test as append_string, so text can be checked before any message is built.
  if (const char* fault = string_fault(text); fault != nullptr) {
    return fail(Error(std::string("D-Bus message: ") + fault, Errc::none, EINVAL));
  }
  return {};
}

// ---- Subscription ----

Subscription::~Subscription() {
  if (slot_ != nullptr) {
    api_->slot_unref(slot_);
  }
}

Message Subscription::take() {
  // The message is moved out before pop_front destroys the emptied element.
  Message m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

// ---- Connection ----

Result<Connection> Connection::open_session(std::chrono::milliseconds timeout) {
  OTK_TRY_ASSIGN(const Api* fns, api());
  sd_bus* bus = nullptr;
  int r = fns->open_user(&bus);
  if (r < 0) {
    return fail(Error::from_errno(-r, kConnectFailed));
  }
  // Built as soon as the bus exists, so every early return below closes the bus through the
  // destructor.
  Connection conn(fns, bus, timeout);
  r = fns->set_method_call_timeout(bus, to_usec(timeout));
  if (r < 0) {
    return fail(Error::from_errno(-r, kConnectFailed));
  }
  // Wait for authentication and the bus's welcome within the limit: on its own, sd-bus
  // would wait 90 seconds for a bus that accepts the socket and then never answers.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `process` above 0 did work and is called again at once; at 0 the loop waits until the
  // deadline, and EINTR is retried. The loop ends when is_ready is positive or negative.
  while ((r = fns->is_ready(bus)) == 0) {
    r = fns->process(bus, nullptr);
    if (r < 0) {
      return fail(Error::from_errno(-r, kConnectFailed));
    }
    if (r > 0) {
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return fail(Error::from_errno(ETIMEDOUT, kConnectFailed));
    }
    r = fns->wait(bus, to_usec(deadline - now));
    if (r < 0 && r != -EINTR) {
      return fail(Error::from_errno(-r, kConnectFailed));
    }
  }
  // A negative result from is_ready ends the loop and lands here.
  if (r < 0) {
    return fail(Error::from_errno(-r, kConnectFailed));
  }
  return conn;
}

Connection::~Connection() {
  if (bus_ != nullptr) {
    // Not the flushing close: every call has had its reply, and flushing could wait
    // without end on a bus that stopped reading.
    api_->close_unref(bus_);
  }
}

Connection::Connection(Connection&& other) noexcept
    : api_(other.api_), bus_(std::exchange(other.bus_, nullptr)), timeout_(other.timeout_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (bus_ != nullptr) {
      api_->close_unref(bus_);
    }
    api_ = other.api_;
    bus_ = std::exchange(other.bus_, nullptr);
    timeout_ = other.timeout_;
  }
  return *this;
}

Result<Message> Connection::method_call(const char* destination, const char* path,
                                        const char* interface, const char* member) {
  sd_bus_message* m = nullptr;
  const int r = api_->message_new_method_call(bus_, &m, destination, path, interface, member);
  if (r < 0) {
    return fail(Error::from_errno(-r, "D-Bus message"));
  }
  return Message(api_, m);
}

Result<Message> Connection::call(Message& call) {
  OTK_TRY(call.status());
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // A timeout of 0 leaves sd-bus to apply the method-call limit set in open_session.
  const int r = api_->call(bus_, call.get(), 0, &err, &reply);
  if (r < 0) {
    std::string text;
    // The error's message comes first, then its name, then the errno text. For example, -ETIMEDOUT
    // with an empty error gives strerror(ETIMEDOUT).
    if (err.message != nullptr && *err.message != '\0') {
      text = err.message;
    } else if (err.name != nullptr && *err.name != '\0') {
      text = err.name;
    } else {
      text = std::strerror(-r);
    }
    // `err` is freed only after its text has been copied out.
    api_->error_free(&err);
    return fail(Error(std::move(text), Errc::none, -r));
  }
  return Message(api_, reply);
}

Status Connection::send(Message& call) {
  OTK_TRY(call.status());
  if (api_->get_n_queued_write == nullptr) {
    // Whether the message has left cannot be told: wait for the reply instead.
    OTK_TRY(this->call(call));
    return {};
  }
  // Without expect_reply, neither the bus nor the service sends a reply back.
  int r = api_->message_set_expect_reply(call.get(), 0);
  if (r < 0) {
    return fail(Error::from_errno(-r, "D-Bus message"));
  }
  r = api_->send(bus_, call.get(), nullptr);
  if (r < 0) {
    return fail(Error::from_errno(-r, "D-Bus connection"));
  }
  // sd-bus writes what the socket takes at once and queues the rest. The connection is
  // closed without flushing, so anything still queued is written here, within the limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // The same process/wait loop as open_session, ending once no message is left queued for writing.
  for (;;) {
    std::uint64_t queued = 0;
    r = api_->get_n_queued_write(bus_, &queued);
    if (r < 0) {
      return fail(Error::from_errno(-r, "D-Bus connection"));
    }
    if (queued == 0) {
      return {};
    }
    r = api_->process(bus_, nullptr);
    if (r < 0) {
      return fail(Error::from_errno(-r, "D-Bus connection"));
    }
    if (r > 0) {
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return fail(Error::from_errno(ETIMEDOUT, "D-Bus connection"));
    }
    r = api_->wait(bus_, to_usec(deadline - now));
    if (r < 0 && r != -EINTR) {
      return fail(Error::from_errno(-r, "D-Bus connection"));
    }
  }
}

Result<std::unique_ptr<Subscription>> Connection::subscribe(const std::string& rule) {
  // Heap-allocated so that the address handed to sd-bus as userdata stays fixed while the
  // unique_ptr moves.
  std::unique_ptr<Subscription> sub(new Subscription(api_));
  auto on_message = [](sd_bus_message* m, void* self, sd_bus_error* /*error*/) -> int {
    auto* target = static_cast<Subscription*>(self);
    // The callback only borrows `m`, so a reference is taken and handed to the queued Message,
    // which releases it later.
    target->queue_.emplace_back(target->api_, target->api_->message_ref(m));
    // 0 lets other handlers see the message too.
    return 0;
  };
  // The slot lands in sub->slot_, and the Subscription destructor unrefs it, which removes the
  // rule.
  const int r = api_->add_match(bus_, &sub->slot_, rule.c_str(), on_message, sub.get());
  if (r < 0) {
    return fail(Error::from_errno(-r, "D-Bus match"));
  }
  return sub;
}

Status Connection::wait_until(const std::function<bool()>& done) {
  // `done` is tested before each round, so a condition already true returns without touching the
  // bus. Subscriptions fill up during `process`.
  while (!done()) {
    int r = api_->process(bus_, nullptr);
    if (r < 0) {
      return fail(Error::from_errno(-r, "D-Bus connection"));
    }
    if (r > 0) {
      continue;
    }
    // UINT64_MAX makes sd-bus wait without a limit.
    r = api_->wait(bus_, UINT64_MAX);
    if (r < 0 && r != -EINTR) {
      return fail(Error::from_errno(-r, "D-Bus connection"));
    }
  }
  return {};
}

}  // namespace otk::dbus
