/*
 * Implements the test scaffolding that the header declares. ScopedEnv records each variable's
 * earlier value before changing it and restores the values at destruction; TempDir creates a
 * directory with mkdtemp and removes it. Child spawns a program whose standard output is a pipe,
 * and read_line splits that output into lines. PrivateBus writes a bus configuration into its own
 * TempDir, starts dbus-daemon and takes the bus address from the daemon's first output line.
 * FakeSecretService points DBUS_SESSION_BUS_ADDRESS at that bus, starts the Python fake and waits
 * for its "ready" line; open_sessions and items then query the fake over its test interface.
 */
#include "keyring_fixtures.hpp"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/dbus.hpp"

namespace otk::test {

// ---- ScopedEnv ----

ScopedEnv::~ScopedEnv() {
  // Restoring newest first lets the oldest saved value be applied last. Example: set("A","1")
  // followed by set("A","2") saves the original value and then "1"; the loop writes "1" first and
  // the original value last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::save(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  // A variable that was unset is saved as nullopt, so the destructor unsets it again instead of
  // setting it to an empty string.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  save(name);
  ::unsetenv(name.c_str());
}

// ---- TempDir ----

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "otk-keyring.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, so tmpl then holds the real directory
  // name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // This uses the error_code overload, so a removal that fails cannot throw out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// ---- Child ----

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // The child's environment is this process's environment, with the entries of env replacing any
  // of the same name.
  auto all = current_env();
  for (const auto& [k, v] : env) {
    all[k] = v;
  }
  PipeEnds out = PipeEnds::make();
  process_ = spawn(ExecArgs(argv, all), {.stdout_fd = out.write.get(),
                                         .search_path = true,
                                         .die_with_parent = true});
  out_ = std::move(out.read);
}

Child::~Child() {
  // The read end is closed first, and then the child gets SIGTERM with a two-second limit.
  out_.reset();
  process_.stop(SIGTERM, std::chrono::seconds(2));
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto nl = buffered_.find('\n');
    // Whole lines already buffered are returned before anything new is read. Example: with
    // "ready\nx" buffered, this returns "ready" and keeps "x".
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd pfd{out_.get(), POLLIN, 0};
    // Both a poll timeout (0) and a poll error (-1) go round the loop again; the deadline check
    // above is what ends the wait.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buf[4096];
    const ssize_t got = ::read(out_.get(), buf, sizeof buf);
    // A read of 0 means end of output. Any partial line still in buffered_ is then never returned,
    // and EINTR or EAGAIN are retried.
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return std::nullopt;
    }
    if (got > 0) {
      buffered_.append(buf, static_cast<std::size_t>(got));
    }
  }
}

// ---- PrivateBus ----

PrivateBus::PrivateBus() {
  const std::string config = dir_.path() + "/bus.conf";
  // The policy lets any client own any name and eavesdrop. Because the daemon listens in the
  // temporary directory, each PrivateBus gets its own socket.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.path() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1",
                               "--config-file=" + config},
      std::map<std::string, std::string>{});
  // --print-address=1 makes the daemon write its address to fd 1, which is the pipe, so the first
  // line is the bus address.
  auto line = daemon_->read_line(std::chrono::seconds(10));
  if (!line || line->empty()) {
    throw std::runtime_error("dbus-daemon did not start");
  }
  address_ = *line;
}

// ---- FakeSecretService ----

FakeSecretService::FakeSecretService(const std::vector<std::string>& args) {
  // The member bus_ is already running when this body starts. Members are destroyed in reverse
  // order, so the service stops first, then the variable is restored, then the bus stops.
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  std::vector<std::string> argv{"/usr/bin/python3", keyring_test_dir() + "/fake_secret_service.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  service_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{});
  auto line = service_->read_line(std::chrono::seconds(20));
  // If read_line returns nullopt (timeout or end of output), it compares unequal to "ready", so
  // that case also throws.
  if (line != "ready") {
    throw std::runtime_error("fake_secret_service.py did not start");
  }
}

namespace {

// Each call opens a fresh session connection with a five-second limit. Any failure throws, which
// ends the calling test with the message.
dbus::Message call_fake(const char* member) {
  auto conn = dbus::Connection::open_session(std::chrono::seconds(5));
  if (!conn) {
    throw std::runtime_error(conn.error().message());
  }
  auto call = conn->method_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "test.FakeSecretService", member);
  if (!call) {
    throw std::runtime_error(call.error().message());
  }
  auto reply = conn->call(*call);
  if (!reply) {
    throw std::runtime_error(reply.error().message());
  }
  return std::move(*reply);
}

}  // namespace

std::vector<std::string> FakeSecretService::open_sessions() {
  dbus::Message reply = call_fake("OpenSessions");
  std::vector<std::string> sessions = reply.read_texts();
  // Status is checked only after reading, so a failed read reported by the message surfaces here
  // as an exception.
  if (!reply.status()) {
    throw std::runtime_error(reply.status().error().message());
  }
  return sessions;
}

std::vector<FakeSecretService::StoredItem> FakeSecretService::items() {
  dbus::Message reply = call_fake("Items");
  std::vector<StoredItem> out;
  // The Items reply is an array of structs, each with a label, a string-to-string dict of
  // attributes, a content type and a byte array value. try_enter returns false at the end of an
  // array, and each enter or try_enter is paired with an exit.
  reply.enter('a', "(sa{ss}say)");
  while (reply.try_enter('r', "sa{ss}say")) {
    StoredItem item;
    item.label = reply.read_text('s');
    reply.enter('a', "{ss}");
    while (reply.try_enter('e', "ss")) {
      std::string key = reply.read_text('s');
      item.attributes[key] = reply.read_text('s');
      reply.exit();
    }
    reply.exit();
    item.content_type = reply.read_text('s');
    item.value = reply.read_bytes();
    reply.exit();
    out.push_back(std::move(item));
  }
  reply.exit();
  if (!reply.status()) {
    throw std::runtime_error(reply.status().error().message());
  }
  return out;
}

// ---- helpers ----

RunResult run_tool(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<std::string> full = argv;
  // A program name without a slash is taken from /usr/bin, not looked up on PATH.
  if (!full.empty() && full[0].find('/') == std::string::npos) {
    full[0] = "/usr/bin/" + full[0];
  }
  RunOptions opts;
  opts.input = input;
  // With no input, stdin is null, so a tool that reads standard input sees its end at once instead
  // of waiting.
  opts.stdin_null = input.empty();
  opts.timeout = std::chrono::seconds(30);
  return run_process(full, current_env(), opts);
}

bool finishes_within(std::chrono::milliseconds limit, std::function<void()> fn) {
  // The shared_ptr keeps the task alive for the detached thread after a timeout returns.
  // done.get() rethrows any exception that fn threw.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
  std::future<void> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "did not finish within " << limit.count() << " ms";
    return false;
  }
  done.get();
  return true;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string keyring_test_dir() { return OTK_KEYRING_TEST_DIR; }

}  // namespace otk::test
