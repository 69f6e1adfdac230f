// Bringing accounts from elsewhere into the payload's form: `Payload::Import` merges another
// payload and counts what it did, `Payload::NormalizeAndValidate` checks and repairs a
// payload in place (both declared with `Payload` in store.hpp, defined in store_import.cpp).
#pragma once

namespace otk::core {

/// What `Payload::Import` did with the source's entries.
struct ImportStats {
  int Added = 0;    ///< "added": names that were not present
  int Updated = 0;  ///< "updated": present names replaced (overwrite)
  int Skipped = 0;  ///< "skipped": present names left alone (no overwrite)

  bool operator==(const ImportStats&) const = default;
};

}  // namespace otk::core
