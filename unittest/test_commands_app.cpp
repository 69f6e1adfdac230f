// otk's own command tree: what each action declares it reads against the flags it has.
#include "commands/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "base/stream.hpp"
#include "cli/context.hpp"
#include "cli/finalize.hpp"

namespace otk::commands {
namespace {

// finalize has checked every declaration (it would have stopped the test otherwise). Beyond
// that: each declared name reads through a context without stopping, as the flag's kind;
// every flag a command defines is read by its action (a flag shown in help but never read
// would be ignored without a word); and every global flag is read by some command.
TEST(App, EveryDeclaredReadResolvesAndEveryFlagIsRead) {
  cli::Command root = newApp();
  cli::finalize(root);
  StringInput in("");
  StringOutput out;
  StringOutput err;
  cli::Io io{in, out, err, false};
  const cli::Context root_ctx(root, nullptr, io);
  std::set<std::string> globals_read;

  const std::function<void(const cli::Command&, const cli::Context&)> walk =
      [&](const cli::Command& command, const cli::Context& ctx) {
        SCOPED_TRACE(ctx.full_name());
        if (command.action) {
          for (const std::string& name : command.reads) {
            const cli::Context::Found found = ctx.find(name);
            ASSERT_NE(found.flag, nullptr) << name;
            if (found.flag->kind == cli::FlagKind::Bool) {
              EXPECT_FALSE(ctx.boolean(name)) << name;
            } else {
              EXPECT_EQ(ctx.string(name), found.flag->default_value) << name;
            }
            EXPECT_FALSE(ctx.is_set(name)) << name;
            if (found.owner != &ctx) {
              globals_read.insert(found.flag->name);
            }
          }
          for (const cli::Flag& flag : command.flags) {
            const bool read =
                std::any_of(command.reads.begin(), command.reads.end(),
                            [&](const std::string& r) { return cli::names_flag(flag, r); });
            if (&command == &root) {
              // The root's flags are every command's: each must be read somewhere.
              if (read) {
                globals_read.insert(flag.name);
              }
            } else if (flag.name != cli::kHelpFlagName) {
              EXPECT_TRUE(read) << flag.name;
            }
          }
        }
        for (const cli::Command& sub : command.commands) {
          const cli::Context sub_ctx(sub, &ctx, io);
          walk(sub, sub_ctx);
        }
      };
  walk(root, root_ctx);

  for (const cli::Flag& flag : root.flags) {
    if (cli::is_global(flag)) {
      EXPECT_TRUE(globals_read.contains(flag.name)) << flag.name;
    }
  }
}

}  // namespace
}  // namespace otk::commands
