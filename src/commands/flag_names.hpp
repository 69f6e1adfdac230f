// The names of otk's flags, one constant each: the tree in app.cpp defines its flags with
// these and the actions read them with the same, so a flag name is written once.
#pragma once

#include <string_view>

namespace otk::commands::flag {

inline constexpr std::string_view kConfig = "config";
inline constexpr std::string_view kKeyProvider = "key-provider";
inline constexpr std::string_view kRaw = "raw";
inline constexpr std::string_view kSecretStdin = "secret-stdin";
inline constexpr std::string_view kPassphraseStdin = "passphrase-stdin";
inline constexpr std::string_view kExt = "ext";
inline constexpr std::string_view kDesc = "desc";
inline constexpr std::string_view kForce = "force";
inline constexpr std::string_view kSecret = "secret";
inline constexpr std::string_view kTo = "to";
inline constexpr std::string_view kFormat = "format";
inline constexpr std::string_view kOutput = "output";

}  // namespace otk::commands::flag
