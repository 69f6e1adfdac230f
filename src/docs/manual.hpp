// The built-in manual: the program's own documentation for its users, Russian Markdown
// with level-2 sections, which the generated documents show as their description. It holds
// two placeholders, "{{VERSION}}" and "{{CONFIG_PATH}}", filled in when it is used.
#pragma once

#include <string>
#include <string_view>

namespace otk::docs {

inline constexpr std::string_view kVersionPlaceholder = "{{VERSION}}";
inline constexpr std::string_view kConfigPathPlaceholder = "{{CONFIG_PATH}}";

/// The manual as written, placeholders included.
[[nodiscard]] std::string_view manual_source();

/// The manual with every "{{VERSION}}" replaced by `version`, then every "{{CONFIG_PATH}}"
/// by `config_path`.
[[nodiscard]] std::string fill_manual(std::string_view version, std::string_view config_path);

}  // namespace otk::docs
