// keyringAvailable: asks the process-wide keyring store for the probe's entry on a thread of
// its own and waits at most two seconds for the answer. A probe that has not answered by
// then is left to finish, or to end with the process; it owns everything it touches.
#include "core/providers/keyring/keyring_probe.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/signals.hpp"
#include "core/providers/keyring/keyring_store.hpp"

namespace otk::core {

namespace {

// The one-value queue between the probe and its caller, owned by both.
struct ProbeAnswer {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<bool> available;
};

}  // namespace

bool keyringAvailable() {
  const auto deadline = std::chrono::steady_clock::now() + kKeyringProbeTimeout;
  auto answer = std::make_shared<ProbeAnswer>();
  // Read here rather than on the thread: by the time the thread runs, the caller may have
  // given up and the process may be ending.
  std::shared_ptr<KeyringStore> store = keyringStore();
  try {
    // The thread starts with the termination signals blocked, so they always reach the
    // main thread, which holds them back while it writes the vault (AtomicFile); the thread
    // may outlive the wait below.
    const SignalBlock block;
    std::thread([answer, store = std::move(store)] {
      auto value = store->Get(kKeyringService, kKeyringProbeUser);
      const bool available = value || is(value.error(), Errc::keyring_not_found);
      {
        const std::lock_guard<std::mutex> lock(answer->mu);
        answer->available = available;
      }
      answer->ready.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no probe: the keyring counts as unavailable.
    return false;
  }
  std::unique_lock<std::mutex> lock(answer->mu);
  if (!answer->ready.wait_until(lock, deadline, [&] { return answer->available.has_value(); })) {
    return false;
  }
  return *answer->available;
}

}  // namespace otk::core
