// keyringAvailable: whether the OS keyring answers, asked with a time limit before a new
// vault or a rekey chooses the keyring.
#pragma once

#include <chrono>

namespace otk::core {

/// The user name of the probe's entry.
inline constexpr const char* kKeyringProbeUser = "probe:availability";
/// How long keyringAvailable waits for the keyring to answer.
inline constexpr std::chrono::seconds kKeyringProbeTimeout{2};

/// True when the process-wide keyring store answered a probe within two seconds.
[[nodiscard]] bool keyringAvailable();

}  // namespace otk::core
