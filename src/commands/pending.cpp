// Actions of commands whose work is not in this build yet. Each fails with a plain message;
// a command's line goes away when its real action lands.
#include "commands/actions.hpp"

namespace otk::commands {

Status listAction(cli::Context&) { return fail("команда list ещё не реализована"); }
Status addAction(cli::Context&) { return fail("команда add ещё не реализована"); }
Status removeAction(cli::Context&) { return fail("команда remove ещё не реализована"); }
Status editAction(cli::Context&) { return fail("команда edit ещё не реализована"); }
Status renameAction(cli::Context&) { return fail("команда rename ещё не реализована"); }
Status rekeyAction(cli::Context&) { return fail("команда rekey ещё не реализована"); }
Status initAction(cli::Context&) { return fail("команда init ещё не реализована"); }
Status docsAction(cli::Context&) { return fail("команда docs ещё не реализована"); }

}  // namespace otk::commands
