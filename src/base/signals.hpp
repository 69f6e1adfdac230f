// Holding back the signals that end a process from outside (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) while a piece of work must not be cut short, such as a file that must be renamed
// or removed before the process ends. A signal that arrives meanwhile stays pending and is
// delivered, with whatever action is set for it then, when the block ends: a process that
// keeps the default action still dies of that signal, only later.
#pragma once

#include <signal.h>

namespace otk {

class SignalBlock {
 public:
  /// Blocks the signals above in the calling thread, keeping the mask it had before. Threads
  /// started while the block is held start with them blocked too.
  SignalBlock();
  /// Puts back the saved mask; a pending signal is delivered then.
  ~SignalBlock();
  SignalBlock(SignalBlock&& other) noexcept;
  SignalBlock& operator=(SignalBlock&& other) noexcept;
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

  /// Ends the block now (as the destructor does); nothing more happens at destruction.
  void release();

 private:
  sigset_t saved_{};
  bool active_ = false;
};

}  // namespace otk
