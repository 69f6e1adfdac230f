/*
 * Builds error values and searches their cause chains: wrap renders a template around a cause's
 * text and links the cause by shared pointer, from_errno labels an operating-system error, and
 * is/is_errno walk from an error through each cause.
 */
#include "base/error.hpp"

#include <cstring>

namespace otk {

Error::Error(std::string message, Errc code, int sys_errno)
    : message_(std::move(message)), code_(code), errno_(sys_errno) {}

Error Error::wrap(const Error& cause, std::string_view tmpl, Errc code) {
  std::string text;
  // Only the first "%w" is replaced and a later one stays literal. Example: "open vault: %w"
  // around "no such file" gives "open vault: no such file".
  const auto pos = tmpl.find("%w");
  if (pos == std::string_view::npos) {
    text = std::string(tmpl);
  } else {
    text.reserve(tmpl.size() + cause.message().size());
    text.append(tmpl.substr(0, pos));
    text.append(cause.message());
    text.append(tmpl.substr(pos + 2));
  }
  Error err(std::move(text), code);
  err.cause_ = std::make_shared<const Error>(cause);
  return err;
}

Error Error::from_errno(int err, std::string_view what) {
  std::string text(what);
  if (!text.empty()) {
    text += ": ";
  }
  text += std::strerror(err);
  return Error(std::move(text), Errc::none, err);
}

bool is(const Error& err, Errc code) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->code() == code) {
      return true;
    }
  }
  return false;
}

bool is_errno(const Error& err, int sys_errno) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sys_errno() == sys_errno) {
      return true;
    }
  }
  return false;
}

}  // namespace otk
