#include "base/dbus_api.hpp"

#include <dlfcn.h>

#include <memory>
#include <string>

namespace otk::dbus {

namespace {

// Fills `slot` with the address of `name`, or records the first missing name in `missing`.
template <class Fn>
void resolve(void* handle, const char* name, Fn& slot, std::string& missing) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr && missing.empty()) {
    missing = name;
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  slot = reinterpret_cast<Fn>(sym);
}

}  // namespace

Result<const Api*> load_api(const char* soname) {
  const std::string prefix = "D-Bus client library unavailable: ";
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(prefix + (why != nullptr ? why : soname));
  }
  // On success the table is kept for the rest of the process, and the handle is never
  // closed: threads abandoned inside a call may still use both while the process exits.
  auto fns = std::make_unique<Api>();
  std::string missing;
  resolve(handle, "sd_bus_open_user", fns->open_user, missing);
  resolve(handle, "sd_bus_close_unref", fns->close_unref, missing);
  resolve(handle, "sd_bus_is_ready", fns->is_ready, missing);
  resolve(handle, "sd_bus_set_method_call_timeout", fns->set_method_call_timeout, missing);
  resolve(handle, "sd_bus_call", fns->call, missing);
  resolve(handle, "sd_bus_send", fns->send, missing);
  resolve(handle, "sd_bus_process", fns->process, missing);
  resolve(handle, "sd_bus_wait", fns->wait, missing);
  resolve(handle, "sd_bus_add_match", fns->add_match, missing);
  resolve(handle, "sd_bus_slot_unref", fns->slot_unref, missing);
  resolve(handle, "sd_bus_message_new_method_call", fns->message_new_method_call, missing);
  resolve(handle, "sd_bus_message_set_expect_reply", fns->message_set_expect_reply, missing);
  resolve(handle, "sd_bus_message_ref", fns->message_ref, missing);
  resolve(handle, "sd_bus_message_unref", fns->message_unref, missing);
  resolve(handle, "sd_bus_message_get_path", fns->message_get_path, missing);
  resolve(handle, "sd_bus_message_get_interface", fns->message_get_interface, missing);
  resolve(handle, "sd_bus_message_get_member", fns->message_get_member, missing);
  resolve(handle, "sd_bus_message_get_sender", fns->message_get_sender, missing);
  resolve(handle, "sd_bus_message_appendv", fns->message_appendv, missing);
  resolve(handle, "sd_bus_message_append_array", fns->message_append_array, missing);
  resolve(handle, "sd_bus_message_open_container", fns->message_open_container, missing);
  resolve(handle, "sd_bus_message_close_container", fns->message_close_container, missing);
  resolve(handle, "sd_bus_message_read_basic", fns->message_read_basic, missing);
  resolve(handle, "sd_bus_message_read_array", fns->message_read_array, missing);
  resolve(handle, "sd_bus_message_read_strv", fns->message_read_strv, missing);
  resolve(handle, "sd_bus_message_skip", fns->message_skip, missing);
  resolve(handle, "sd_bus_message_enter_container", fns->message_enter_container, missing);
  resolve(handle, "sd_bus_message_exit_container", fns->message_exit_container, missing);
  resolve(handle, "sd_bus_message_peek_type", fns->message_peek_type, missing);
  resolve(handle, "sd_bus_error_free", fns->error_free, missing);
  if (!missing.empty()) {
    return fail(prefix + soname + " has no " + missing);
  }
  std::string optional;
  resolve(handle, "sd_bus_message_sensitive", fns->message_sensitive, optional);
  resolve(handle, "sd_bus_get_n_queued_write", fns->get_n_queued_write, optional);
  return fns.release();
}

Result<const Api*> api() {
  // Initialised once, thread-safely; a heap object so that no destructor runs at exit.
  static const Result<const Api*>* const loaded = new Result<const Api*>(
      load_api("libsystemd.so.0"));
  return *loaded;
}

}  // namespace otk::dbus
