#pragma once

#include <string>
#include <string_view>

namespace platform {

// The separator between path elements on this platform.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The shortest equivalent path by lexical processing alone: repeated
// separators become one, "." elements go, ".." removes the element before it
// (or stays at the start of a relative path), no trailing separator; an empty
// result becomes ".".
std::string Clean(std::string_view path);

// Clean(dir + separator + name).
std::string Join(std::string_view dir, std::string_view name);

// Everything but the last element, cleaned; "." for a bare name, the
// separator alone for a path of separators only.
std::string Dir(std::string_view path);

}  // namespace platform
