#include "platform/text/path.h"

#include <vector>

namespace platform {
namespace {

char separatorOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the path element that starts at `from`.
size_t elementEnd(std::string_view path, size_t from) {
  while (from < path.size() && !IsSeparator(path[from], PathStyle::kWindows)) {
    ++from;
  }
  return from;
}

// Length of a Windows volume name at the start of `path`, 0 for none.
size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) {
    return 2;
  }
  auto sep = [&](size_t i) { return i < path.size() && IsSeparator(path[i], PathStyle::kWindows); };
  if (!sep(0) || !sep(1)) {
    return 0;
  }
  // "\\?\..." and "\\.\...": a device path; "\\?\UNC\server\share" names a share.
  if (path.size() >= 3 && (path[2] == '?' || path[2] == '.') && (path.size() == 3 || sep(3))) {
    if (path.size() == 3) {
      return 3;  // the prefix alone: no element follows it
    }
    size_t end = elementEnd(path, 4);
    std::string_view first = path.substr(4, end - 4);
    if (first.size() == 3 && (first == "UNC" || first == "unc") && sep(end)) {
      size_t server = elementEnd(path, end + 1);
      return sep(server) ? elementEnd(path, server + 1) : server;
    }
    return end;
  }
  // "\\server\share"; a third leading separator is not a share name.
  if (sep(2)) {
    return 0;
  }
  size_t server = elementEnd(path, 2);
  return sep(server) ? elementEnd(path, server + 1) : server;
}

}  // namespace

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

std::string_view VolumeName(std::string_view path, PathStyle style) {
  return style == PathStyle::kWindows ? path.substr(0, windowsVolumeLength(path))
                                      : std::string_view();
}

std::string Clean(std::string_view path, PathStyle style) {
  const char sep = separatorOf(style);
  const std::string_view volume = VolumeName(path, style);
  std::string out(volume);
  for (char& c : out) {
    if (c == '/') {
      c = sep;
    }
  }
  path.remove_prefix(volume.size());
  if (path.empty() && !volume.empty()) {
    // "C:" alone is the current directory on that drive; a share is rooted.
    return volume.size() == 2 && volume[1] == ':' ? out + "." : out;
  }
  const bool rooted = !path.empty() && IsSeparator(path.front(), style);
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." elements of a relative path, which cannot be removed
  for (size_t i = 0; i < path.size();) {
    size_t j = i;
    while (j < path.size() && !IsSeparator(path[j], style)) {
      ++j;
    }
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") {
      continue;
    }
    if (elem == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  if (rooted) {
    out.push_back(sep);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out.push_back(sep);
    }
    out.append(parts[k]);
  }
  if (parts.empty() && !rooted) {
    out.push_back('.');
  }
  if (style == PathStyle::kWindows && volume.empty() && windowsVolumeLength(out) > 0) {
    // "a\..\C:x" must not become "C:x", a path on drive C: read again.
    out.insert(0, {'.', sep});
  }
  return out;
}

std::string Join(std::string_view dir, std::string_view name, PathStyle style) {
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir);
  // A separator between the two, never a doubled one: on Windows "\" and
  // "\name" must not make "\\name", which names a network share.
  if (joined.empty() || !IsSeparator(joined.back(), style)) {
    joined.push_back(separatorOf(style));
  }
  while (!name.empty() && IsSeparator(name.front(), style)) {
    name.remove_prefix(1);
  }
  joined.append(name);
  return Clean(joined, style);
}

std::string ChildPrefix(std::string_view root, PathStyle style) {
  std::string prefix = Clean(root, style);
  if (prefix == ".") {
    return std::string();
  }
  const size_t volume = VolumeName(prefix, style).size();
  if (volume == 2 && prefix.size() == 3 && prefix[1] == ':' && prefix[2] == '.') {
    prefix.pop_back();
    return prefix;
  }
  if (!IsSeparator(prefix.back(), style)) {
    prefix.push_back(separatorOf(style));
  }
  return prefix;
}

size_t NameStart(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) {
    const size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? 0 : cut + 1;
  }
  const size_t volume = VolumeName(path, style).size();
  size_t cut = path.size();
  while (cut > volume && !IsSeparator(path[cut - 1], style)) {
    --cut;
  }
  return cut;
}

std::string Dir(std::string_view path, PathStyle style) {
  const std::string_view volume = VolumeName(path, style);
  const size_t cut = NameStart(path, style);
  if (cut == volume.size() && !volume.empty()) {
    // A bare name after the volume: the volume's current directory or root.
    return Clean(volume, style);
  }
  return Clean(path.substr(0, cut), style);
}

bool PlainName(std::string_view name, PathStyle style) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    if (IsSeparator(c, style)) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
