// The sd-bus functions of libsystemd, resolved at run time. The program does not link
// libsystemd: loading it costs about a millisecond and a half per process, which programs
// that never touch the bus should not pay. The library is opened on first use, once per
// process, and never closed, so that a thread still inside a bus call while the process
// ends never runs into unmapped code.
#pragma once

#include <systemd/sd-bus.h>

#include "base/error.hpp"

namespace otk::dbus {

/// The subset of sd-bus this program calls, one pointer per function.
struct Api {
  decltype(&::sd_bus_open_user) open_user;
  decltype(&::sd_bus_close_unref) close_unref;
  decltype(&::sd_bus_is_ready) is_ready;
  decltype(&::sd_bus_set_method_call_timeout) set_method_call_timeout;
  decltype(&::sd_bus_call) call;
  decltype(&::sd_bus_send) send;
  decltype(&::sd_bus_process) process;
  decltype(&::sd_bus_wait) wait;
  decltype(&::sd_bus_add_match) add_match;
  decltype(&::sd_bus_slot_unref) slot_unref;
  decltype(&::sd_bus_message_new_method_call) message_new_method_call;
  decltype(&::sd_bus_message_set_expect_reply) message_set_expect_reply;
  decltype(&::sd_bus_message_ref) message_ref;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_message_get_path) message_get_path;
  decltype(&::sd_bus_message_get_interface) message_get_interface;
  decltype(&::sd_bus_message_get_member) message_get_member;
  decltype(&::sd_bus_message_get_sender) message_get_sender;
  decltype(&::sd_bus_message_appendv) message_appendv;
  decltype(&::sd_bus_message_append_array) message_append_array;
  decltype(&::sd_bus_message_open_container) message_open_container;
  decltype(&::sd_bus_message_close_container) message_close_container;
  decltype(&::sd_bus_message_read_basic) message_read_basic;
  decltype(&::sd_bus_message_read_array) message_read_array;
  decltype(&::sd_bus_message_read_strv) message_read_strv;
  decltype(&::sd_bus_message_skip) message_skip;
  decltype(&::sd_bus_message_enter_container) message_enter_container;
  decltype(&::sd_bus_message_exit_container) message_exit_container;
  decltype(&::sd_bus_message_peek_type) message_peek_type;
  decltype(&::sd_bus_error_free) error_free;
  /// Optional (absent before systemd 245): marks a message as holding secrets, so that its
  /// memory is wiped when it is freed.
  decltype(&::sd_bus_message_sensitive) message_sensitive;
  /// Optional (absent before systemd 238): how many messages wait to be written. Without it
  /// a call that wants no reply is made as one that waits for it.
  decltype(&::sd_bus_get_n_queued_write) get_n_queued_write;
};

/// The functions of libsystemd.so.0, loaded by the first call. Fails with
/// "D-Bus client library unavailable: ..." when the library or one of the functions is
/// missing; the answer is the same for the rest of the process.
[[nodiscard]] Result<const Api*> api();

/// Loads the functions from the library `soname` (a fresh handle, never closed). `api()`
/// uses this with "libsystemd.so.0"; other names serve tests of the failure.
[[nodiscard]] Result<const Api*> load_api(const char* soname);

}  // namespace otk::dbus
