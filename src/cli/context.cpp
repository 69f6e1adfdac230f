#include "cli/context.hpp"

#include <unistd.h>

#include <algorithm>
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

FlagLookup find_flag(const Command& command, const Command& root, std::string_view name) {
  for (const Flag& f : command.flags) {
    if (names_flag(f, name)) {
      return {&f, false};
    }
  }
  if (&command != &root) {
    for (const Flag& f : root.flags) {
      if (is_global(f) && names_flag(f, name)) {
        return {&f, true};
      }
    }
  }
  return {nullptr, false};
}

void internal_error(std::string_view what) {
  const std::string line = "internal error: " + std::string(what) + "\n";
  // Best effort, the program stops either way. A cast to void does not count as using the
  // result where the C library asks for its use (as it does under _FORTIFY_SOURCE).
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
  std::abort();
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
  const Context& r = root();
  const FlagLookup found = find_flag(*command_, *r.command_, flag);
  if (found.flag == nullptr) {
    return {nullptr, nullptr};
  }
  return {found.flag, found.global ? &r : this};
}

const Context::Slot* Context::slot(const Flag& flag) const {
  for (const Slot& s : slots_) {
    if (s.flag == &flag) {
      return &s;
    }
  }
  return nullptr;
}

Context::Slot& Context::slot_for(const Flag& flag) {
  for (Slot& s : slots_) {
    if (s.flag == &flag) {
      return s;
    }
  }
  return slots_.emplace_back(Slot{&flag, {}, false});
}

void Context::set_string(const Flag& flag, std::string value) {
  slot_for(flag).text = std::move(value);
}

void Context::set_bool(const Flag& flag, bool on) { slot_for(flag).on = on; }

bool Context::is_on(const Flag& flag) const {
  const Slot* s = slot(flag);
  return s != nullptr && s->on;
}

Context::Found Context::readable(std::string_view flag, std::optional<FlagKind> kind) const {
  const Found found = find(flag);
  // An action that reads a flag its command does not have, one its node does not declare,
  // or a flag as the other kind is a bug in the program's tree or its actions, which no
  // input can cause. Stop loudly instead of reading a silent "" or false.
  const char* fault = nullptr;
  if (found.flag == nullptr) {
    fault = " reads no flag named ";
  } else if (std::none_of(command_->reads.begin(), command_->reads.end(),
                          [&](const std::string& r) { return names_flag(*found.flag, r); })) {
    fault = " reads the undeclared flag ";
  } else if (kind && found.flag->kind != *kind) {
    fault = *kind == FlagKind::Bool ? " reads as a boolean the flag "
                                    : " reads as a string the flag ";
  }
  if (fault != nullptr) {
    internal_error(full_name() + fault + std::string(flag));
  }
  return found;
}

std::string Context::string(std::string_view flag) const {
  const Found found = readable(flag, FlagKind::String);
  if (const Slot* s = found.owner->slot(*found.flag)) {
    return s->text;
  }
  return found.flag->default_value;
}

bool Context::boolean(std::string_view flag) const {
  const Found found = readable(flag, FlagKind::Bool);
  return found.owner->is_on(*found.flag);
}

bool Context::is_set(std::string_view flag) const {
  const Found found = readable(flag, std::nullopt);
  return found.owner->has_value(*found.flag);
}

}  // namespace otk::cli
