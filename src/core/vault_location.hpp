// Where one command's vault lives on disk, worked out once from the path the user gave: the
// file that path names once its symbolic links are followed, that file's directory and its
// lock file. The lock, the reader and the writer all take their paths from this record.
#pragma once

#include <string>

namespace otk::core {

/// The vault's paths for one command.
struct VaultLocation {
  /// As the caller gave it: messages name it, the vault is read and looked up through it.
  std::string Path;
  /// The file `Path` names, links followed: the vault is replaced and locked here, so a link
  /// stays a link and a process naming the link shares the lock of one naming the target.
  std::string Target;
  /// `Target`'s directory: made (0700) when missing; holds the lock and temporary files.
  std::string Dir;
  /// `Target` with ".lock" appended.
  std::string LockPath;
};

/// The location of the vault at `path`. Only reads the file system (the links on the way);
/// a path that is no link, or whose links cannot be followed, is its own target.
[[nodiscard]] VaultLocation locateVault(const std::string& path);

}  // namespace otk::core
