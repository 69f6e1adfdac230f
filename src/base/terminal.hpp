// The terminal while a secret is typed: echo off, the user's settings put back afterwards.
//
// TerminalMode saves a terminal's settings, switches echo off (keeping line editing, the
// signal keys and the carriage-return-to-newline translation on) and restores the saved
// settings when it ends, on every way out. While it is active, an interrupt or a
// termination signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first restores the saved settings
// and then still ends the process with that signal, so the user's shell never comes back
// with echo off. Signals the process ignores stay ignored.
#pragma once

#include <termios.h>

#include "base/error.hpp"

namespace otk {

class TerminalMode {
 public:
  /// Saves the settings of terminal `fd` and switches echo off. Fails when the settings
  /// cannot be read or applied (for instance when `fd` is no terminal).
  [[nodiscard]] static Result<TerminalMode> hideInput(int fd);

  /// Restores the saved settings and removes the signal handlers.
  ~TerminalMode();
  TerminalMode(TerminalMode&& other) noexcept;
  TerminalMode& operator=(TerminalMode&&) = delete;
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

 private:
  TerminalMode(int fd, const termios& saved, bool ownsHandlers)
      : fd_(fd), saved_(saved), ownsHandlers_(ownsHandlers) {}

  int fd_ = -1;
  termios saved_{};
  bool ownsHandlers_ = false;
};

}  // namespace otk
