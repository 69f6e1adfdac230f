// Byte streams the program reads secrets from and writes results, prompts and errors to.
// They are thin: an Input reads raw bytes without buffering (so a reader can stop exactly
// after a newline), and an Output writes whole strings. File-descriptor streams carry their
// descriptor, so that terminal code can reach the device; in-memory streams serve tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace otk {

class Input {
 public:
  virtual ~Input() = default;
  /// Reads up to `len` bytes into `buf`; 0 means end of input. EINTR is retried inside.
  [[nodiscard]] virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
  /// The operating-system descriptor behind the stream, or -1 when there is none.
  [[nodiscard]] virtual int fd() const { return -1; }
};

class Output {
 public:
  virtual ~Output() = default;
  /// Writes all of `data` or fails.
  [[nodiscard]] virtual Status write(std::string_view data) = 0;
  [[nodiscard]] virtual int fd() const { return -1; }
};

/// A stream over a descriptor the caller keeps open (the process's standard streams).
class FdInput final : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  Result<std::size_t> read(char* buf, std::size_t len) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status write(std::string_view data) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

/// In-memory input, for tests.
class StringInput final : public Input {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override;
  /// The bytes not read yet.
  [[nodiscard]] std::string_view rest() const { return std::string_view(data_).substr(pos_); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

/// In-memory output, for tests.
class StringOutput final : public Output {
 public:
  Status write(std::string_view data) override {
    text += data;
    return {};
  }
  std::string text;
};

}  // namespace otk
