// The vault path of a command: a path from the environment that the system could only take
// cut short is refused before anything is made or opened under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/stream.hpp"
#include "cli/finalize.hpp"
#include "cli/run.hpp"
#include "commands/app.hpp"
#include "testutil.hpp"

namespace otk::commands {
namespace {

TEST(VaultAccess, PathWithNulIsRefused) {
  testutil::TempDir tmp;
  const std::string vault = (tmp / "v") + std::string("\0/accounts.json", 15);
  cli::Command root = newApp();
  cli::finalize(root);
  for (const char* command : {"list", "init"}) {
    SCOPED_TRACE(command);
    StringInput in("");
    StringOutput out;
    StringOutput err;
    cli::Io io{in, out, err, false};
    const cli::Outcome outcome =
        cli::run(root, {"otk", command, "-k", "plaintext"}, io,
                 [&](const std::string& name) -> std::optional<std::string> {
                   if (name == "OTK_CONFIG") {
                     return vault;
                   }
                   return std::nullopt;
                 });
    EXPECT_EQ(outcome.status, 1);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->message(),
              "vault path \"" + (tmp / "v") + "\\x00/accounts.json\": Invalid argument");
    EXPECT_EQ(out.text, "");
    EXPECT_FALSE(std::filesystem::exists(tmp / "v"));
  }
}

}  // namespace
}  // namespace otk::commands
