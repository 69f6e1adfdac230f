// Actions of commands whose work is not in this build yet. Each fails with a plain message;
// a command's line goes away when its real action lands.
#include "commands/actions.hpp"

namespace otk::commands {

Status docsAction(cli::Context&) { return fail("команда docs ещё не реализована"); }

}  // namespace otk::commands
