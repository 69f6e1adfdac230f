/*
 * Measures each column by its widest cell in code points, skipping every row's last cell. It then
 * writes the rows with every other cell padded to that width plus `padding`.
 */
#include "base/columns.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace otk {

std::string align_columns(const std::vector<std::vector<std::string>>& rows, std::size_t padding) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      if (widths.size() <= i) {
        widths.resize(i + 1, 0);
      }
      widths[i] = std::max(widths[i], utf8::length(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) {
        // Never negative: widths[i] already covers this cell.
        out.append(widths[i] + padding - utf8::length(row[i]), ' ');
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace otk
