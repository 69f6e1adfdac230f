// File-system helpers that touch the disk: making a directory with its parents, and
// following a path's symbolic links to the file it names.
#pragma once

#include <string>

#include "base/error.hpp"

namespace otk {

/// Creates `dir` and every missing parent with `mode` (less the umask); existing
/// directories keep their mode. Fails with the errno of the first failing mkdir.
[[nodiscard]] Status make_dirs(const std::string& dir, unsigned mode);

/// The file that `path` names when its last element is a symbolic link: the links are
/// followed one by one (a relative target counts from its link's directory) to the first
/// element that is not a link or does not exist, and that path is given with its directory
/// made absolute and free of links where the directory exists. `path` itself comes back
/// unchanged when it is no link, and when the chain cannot be followed (a loop, an
/// unreadable link, a directory in the way that cannot be searched), so that the caller's
/// own access reports the trouble.
[[nodiscard]] std::string follow_links(const std::string& path);

}  // namespace otk
