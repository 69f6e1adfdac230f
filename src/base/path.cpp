/*
 * Cleans paths by their text alone, and builds join, dir and base around that. join and dir pass
 * their text through clean, so their results are always cleaned. base does not call clean: it only
 * trims trailing separators and takes what follows the last slash.
 */
#include "base/path.hpp"

#include <vector>

namespace otk::path {

std::string clean(std::string_view p) {
  if (p.empty()) {
    return ".";
  }
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) {
      j = p.size();
    }
    const std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") {
      continue;
    }
    if (elem == "..") {
      // A ".." removes only a real element. After another ".." or at the start, a relative path
      // keeps it ("a/../../b" gives "../b") and a rooted path drops it ("/../a" gives "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out.push_back('/');
    }
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) {
    return b.empty() ? std::string() : clean(b);
  }
  if (b.empty()) {
    return clean(a);
  }
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return clean(s);
}

std::string dir(std::string_view p) {
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  // The slash stays in the cut so a path right under the root gives "/" rather than "": "/a"
  // cleans "/" to "/".
  return clean(p.substr(0, slash + 1));
}

std::string base(std::string_view p) {
  if (p.empty()) {
    return ".";
  }
  while (p.size() > 1 && p.back() == '/') {
    p.remove_suffix(1);
  }
  if (p == "/") {
    return "/";
  }
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace otk::path
