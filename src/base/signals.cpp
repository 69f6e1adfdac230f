/*
 * Blocks the termination signals in the calling thread while a SignalBlock lives, and restores the
 * mask saved at construction when the block is released, destroyed or assigned over. active_
 * passes over with a move, so only one object restores each saved mask.
 */
#include "base/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace otk {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

SignalBlock::SignalBlock() {
  sigset_t blocked;
  ::sigemptyset(&blocked);
  for (const int sig : kTerminationSignals) {
    ::sigaddset(&blocked, sig);
  }
  // pthread_sigmask fails only for an invalid `how`: the block is always in place.
  active_ = ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_) == 0;
}

SignalBlock::~SignalBlock() { release(); }

SignalBlock::SignalBlock(SignalBlock&& other) noexcept
    : saved_(other.saved_), active_(std::exchange(other.active_, false)) {}

SignalBlock& SignalBlock::operator=(SignalBlock&& other) noexcept {
  if (this != &other) {
    // Ends this object's own block first, so that its saved mask is not lost when the other's is
    // taken over.
    release();
    saved_ = other.saved_;
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

void SignalBlock::release() {
  if (std::exchange(active_, false)) {
    static_cast<void>(::pthread_sigmask(SIG_SETMASK, &saved_, nullptr));
  }
}

}  // namespace otk
