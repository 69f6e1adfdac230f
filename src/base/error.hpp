// Error values with a cause chain.
//
// Every fallible operation returns Result<T> (std::expected<T, Error>). An Error carries
// its full rendered text, an optional identity (Errc) that marks sentinel errors, an
// optional errno, and an optional cause. wrap() renders "...%w..." templates by putting the
// cause's text where "%w" stands; is() walks the chain so sentinels stay recognisable
// through any amount of wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace otk {

/// Identities of sentinel errors. `none` marks a plain error.
enum class Errc {
  none,
  vault_not_initialized,
  vault_already_initialized,
  keyring_not_found,
  vault_copy_kept,
  eof,
};

class Error {
 public:
  /// A plain error with the text `message`.
  explicit Error(std::string message, Errc code = Errc::none, int sys_errno = 0);

  /// The full text, causes included where the template placed them.
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] Errc code() const { return code_; }
  /// The errno of an operating-system error, 0 otherwise.
  [[nodiscard]] int sys_errno() const { return errno_; }
  /// The wrapped cause, or nullptr.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

  /// Builds an error from template `tmpl`, whose "%w" is replaced by the text of `cause`;
  /// the cause stays attached. Without "%w" in the template the cause is still attached.
  /// A `code` other than none makes the new error a sentinel of its own.
  static Error wrap(const Error& cause, std::string_view tmpl, Errc code = Errc::none);

  /// An operating-system error: `what` followed by ": " and strerror(`err`).
  static Error from_errno(int err, std::string_view what);

 private:
  std::string message_;
  Errc code_ = Errc::none;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

/// Shorthand for Error::wrap.
inline Error wrap(const Error& cause, std::string_view tmpl, Errc code = Errc::none) {
  return Error::wrap(cause, tmpl, code);
}

/// True when `err` or any of its causes has identity `code`.
[[nodiscard]] bool is(const Error& err, Errc code);
/// True when `err` or any of its causes carries errno `sys_errno`.
[[nodiscard]] bool is_errno(const Error& err, int sys_errno);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// An unexpected value holding a plain error, for `return fail("...")`.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace otk

/// Returns early with the error of `expr` (a Result or Status).
#define OTK_TRY(expr) OTK_TRY_IMPL(OTK_CONCAT(otk_try_result_, __COUNTER__), expr)
#define OTK_TRY_IMPL(tmp, expr)                          \
  do {                                                   \
    auto&& tmp = (expr);                                 \
    if (!tmp) {                                          \
      return std::unexpected<::otk::Error>(tmp.error()); \
    }                                                    \
  } while (false)

#define OTK_CONCAT_INNER(a, b) a##b
#define OTK_CONCAT(a, b) OTK_CONCAT_INNER(a, b)
/// Declares `decl` from the value of `expr`, or returns early with its error.
#define OTK_TRY_ASSIGN(decl, expr) OTK_TRY_ASSIGN_IMPL(OTK_CONCAT(otk_try_, __COUNTER__), decl, expr)
#define OTK_TRY_ASSIGN_IMPL(tmp, decl, expr)                 \
  auto tmp = (expr);                                         \
  if (!tmp) {                                                \
    return std::unexpected<::otk::Error>(std::move(tmp).error()); \
  }                                                          \
  decl = std::move(*tmp)
