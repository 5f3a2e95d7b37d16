#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The two families of path syntax. Both are implemented on every system, so
// either can be tested anywhere; the native one is the default.
enum class PathStyle {
  kPosix,    // "/" separates, "/" alone is the root
  kWindows,  // "\" and "/" both separate, "\" is produced; a volume name
             // ("C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share")
             // leads the path and is never cleaned away
};

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::kWindows;
inline constexpr char kSeparator = '\\';
#else
inline constexpr PathStyle kNativeStyle = PathStyle::kPosix;
inline constexpr char kSeparator = '/';
#endif

// Whether `c` separates path elements in `style`.
bool IsSeparator(char c, PathStyle style = kNativeStyle);

// The leading volume name of `path` in `style` ("C:", "\\server\share",
// ...), empty when there is none (always for kPosix).
std::string_view VolumeName(std::string_view path, PathStyle style = kNativeStyle);

// The shortest equivalent path by lexical processing alone: repeated
// separators become one, "." elements go, ".." removes the element before it
// (or stays at the start of a relative path, and goes at the root), no
// trailing separator except at the root; an empty result becomes ".". The
// volume name is kept as written, with "\" for its separators.
std::string Clean(std::string_view path, PathStyle style = kNativeStyle);

// `dir` and `name` joined by one separator, then cleaned: Clean(dir +
// separator + name), except that separators where the two meet count once,
// so a root joined with a name never reads as a Windows network share.
std::string Join(std::string_view dir, std::string_view name, PathStyle style = kNativeStyle);

// What names a child of the directory `root`: the child's path is this
// prefix and the child's name. The root is cleaned; "." gives bare names, a
// root ending in a separator takes none, and a drive's current directory
// ("C:", "C:.") gives drive-relative names ("C:name"). The one rule by which
// the walk names what it finds and the actions find it again.
std::string ChildPrefix(std::string_view root, PathStyle style = kNativeStyle);

// Where the last element of `path` starts: just after its last separator,
// else just after its volume name, else 0. The one rule by which paths are
// split into their directory part and their name; unlike Dir, it reads the
// path as written, without cleaning it.
size_t NameStart(std::string_view path, PathStyle style = kNativeStyle);

// Whether `name` is a plain name of an entry in a directory: not empty,
// not "." or "..", and without a separator (a host whose names may hold
// what `style` separates by, as a Linux disk under Wine, lists such names
// as they are: read as paths, they would lead elsewhere).
bool PlainName(std::string_view name, PathStyle style = kNativeStyle);

// Everything but the last element, cleaned; "." for a bare name, the root
// alone for a path of separators only.
std::string Dir(std::string_view path, PathStyle style = kNativeStyle);

}  // namespace platform
