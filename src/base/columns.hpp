// A column aligner with elastic tab stops: every cell but the last of a row is padded with
// blanks to the width of its column's widest cell (in code points) plus a fixed padding.
#pragma once

#include <string>
#include <vector>

namespace otk {

/// The rows as lines, each ending in a line feed; the last cell of a row is not padded.
[[nodiscard]] std::string align_columns(const std::vector<std::vector<std::string>>& rows,
                                       std::size_t padding);

}  // namespace otk
