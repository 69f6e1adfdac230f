// The terminal while a secret is typed: echo off, the user's settings put back afterwards.
//
// TerminalMode saves a terminal's settings, switches echo off (keeping line editing, the
// signal keys and the carriage-return-to-newline translation on) and restores the saved
// settings when it ends, on every way out. While it is active, an interrupt or a
// termination signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first restores the saved settings
// and then still ends the process with that signal, so the user's shell never comes back
// with echo off. Signals the process ignores stay ignored.
//
// Job control works too. A stop (SIGTSTP, Ctrl-Z) puts the user's settings back before the
// process stops, so the shell gets its terminal as it was; what was typed on the unfinished
// line goes into the mode's keeping first, so the shell cannot read it. When the process
// goes on in the foreground (SIGCONT, `fg`), echo is switched off again and the mode reports
// that it resumed, so the reader can show its prompt again and put the kept bytes first.
#pragma once

#include <termios.h>

#include <string>

#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk {

class TerminalMode {
 public:
  /// Saves the settings of terminal `fd` and switches echo off. Fails when the settings
  /// cannot be read or applied (for instance when `fd` is no terminal).
  [[nodiscard]] static Result<TerminalMode> hide_input(int fd);

  /// Restores the saved settings, wipes bytes still kept and puts back the signal actions
  /// that were in place before.
  ~TerminalMode();
  TerminalMode(TerminalMode&& other) noexcept;
  TerminalMode& operator=(TerminalMode&&) = delete;
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  /// True once for each time the process went on in the foreground after a stop while this
  /// mode was active: echo is off again and the prompt should be shown again. A read on the
  /// terminal that the stop interrupted fails with EINTR.
  [[nodiscard]] bool resumed() const;

  /// Moves the bytes of the unfinished line that were typed before the stop to the end of
  /// `out` and wipes them here.
  void take_kept(SecretBytes& out) const;

 private:
  TerminalMode(int fd, const termios& saved, bool owns_handlers)
      : fd_(fd), saved_(saved), owns_handlers_(owns_handlers) {}

  int fd_ = -1;
  termios saved_{};
  bool owns_handlers_ = false;
};

}  // namespace otk
