/*
 * Checks how defaultVaultPath builds the vault path from XDG_CONFIG_HOME or HOME, and that
 * defaultVaultPathString returns the same path, or the fixed "~/.config/otk/accounts.json" text
 * when none can be found. Each case sets both variables through ScopedEnv, which restores them
 * when the case ends.
 */
#include "core/vault_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace otk::core {
namespace {

// Sets (or unsets) one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before setenv, since the pointer from getenv need not
    // stay valid after the change.
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An empty XDG_CONFIG_HOME counts as unset and repeated trailing slashes collapse. A relative one
// is an error rather than a fall back to HOME.
TEST(DefaultVaultPath, Cases) {
  const struct {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    const char* want;  // path, or the error text
    bool ok;
  } cases[] = {
      {"xdg absolute", "/cfg", "/home/u", "/cfg/otk/accounts.json", true},
      {"xdg trailing slash", "/cfg//", "/home/u", "/cfg/otk/accounts.json", true},
      {"xdg empty", "", "/home/u", "/home/u/.config/otk/accounts.json", true},
      {"xdg unset", std::nullopt, "/home/u/", "/home/u/.config/otk/accounts.json", true},
      {"xdg relative", "cfg", "/home/u",
       "не удалось определить каталог конфигурации: path in $XDG_CONFIG_HOME is relative", false},
      {"nothing", std::nullopt, std::nullopt,
       "не удалось определить каталог конфигурации: neither $XDG_CONFIG_HOME nor $HOME are "
       "defined",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto got = defaultVaultPath();
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(defaultVaultPathString(), c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_EQ(defaultVaultPathString(), "~/.config/otk/accounts.json");
    }
  }
}

}  // namespace
}  // namespace otk::core
