#include "cli/context.hpp"

#include <unistd.h>

#include <cstdlib>

#include "cli/finalize.hpp"

namespace otk::cli {

bool names_flag(const Flag& flag, std::string_view name) {
  if (flag.name == name) {
    return true;
  }
  for (const std::string& a : flag.aliases) {
    if (a == name) {
      return true;
    }
  }
  return false;
}

bool is_global(const Flag& flag) {
  return flag.name != kHelpFlagName && flag.name != kVersionFlagName;
}

Context::Context(const Command& command, const Context* parent, Io& io)
    : command_(&command), parent_(parent), io_(&io) {}

const Context& Context::root() const {
  const Context* c = this;
  while (c->parent_ != nullptr) {
    c = c->parent_;
  }
  return *c;
}

std::string Context::full_name() const {
  if (parent_ == nullptr) {
    return command_->name;
  }
  return parent_->full_name() + " " + command_->name;
}

Context::Found Context::find(std::string_view flag) const {
  for (const Flag& f : command_->flags) {
    if (names_flag(f, flag)) {
      return {&f, this};
    }
  }
  if (parent_ != nullptr) {
    const Context& r = root();
    for (const Flag& f : r.command_->flags) {
      if (is_global(f) && names_flag(f, flag)) {
        return {&f, &r};
      }
    }
  }
  return {nullptr, nullptr};
}

void Context::set_value(const Flag& flag, std::string value) {
  for (Slot& s : slots_) {
    if (s.flag == &flag) {
      s.value = std::move(value);
      return;
    }
  }
  slots_.push_back({&flag, std::move(value)});
}

const std::string* Context::value(const Flag& flag) const {
  for (const Slot& s : slots_) {
    if (s.flag == &flag) {
      return &s.value;
    }
  }
  return nullptr;
}

Context::Found Context::readable(std::string_view flag, bool boolean) const {
  const Found found = find(flag);
  if (found.flag != nullptr && (!boolean || found.flag->kind == FlagKind::Bool)) {
    return found;
  }
  // An action asked for a flag its command does not have, or for a string flag as a boolean:
  // a bug in the program's tree or its actions, which no input can cause. Stop loudly
  // instead of reading a silent "" or false.
  const std::string line = "internal error: " + full_name() + " reads " +
                           (found.flag == nullptr ? "no flag named " : "as a boolean the flag ") +
                           std::string(flag) + "\n";
  // Best effort, the program stops either way. A cast to void does not count as using the
  // result where the C library asks for its use (as it does under _FORTIFY_SOURCE).
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
  std::abort();
}

std::string Context::string(std::string_view flag) const {
  const Found found = readable(flag, false);
  if (const std::string* v = found.owner->value(*found.flag)) {
    return *v;
  }
  return found.flag->kind == FlagKind::String ? found.flag->default_value : "false";
}

bool Context::boolean(std::string_view flag) const {
  const Found found = readable(flag, true);
  const std::string* v = found.owner->value(*found.flag);
  return v != nullptr && *v == "true";
}

bool Context::is_set(std::string_view flag) const {
  const Found found = readable(flag, false);
  return found.owner->value(*found.flag) != nullptr;
}

}  // namespace otk::cli
