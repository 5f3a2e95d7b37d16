#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Which sequences DecodeUtf8 accepts.
enum class Utf8Form {
  kStrict,  // the shortest encoding of a Unicode scalar value, nothing else
  // Also the three-byte forms of U+D800..U+DFFF, which carry the lone
  // surrogates Windows names may hold (the "WTF-8" form).
  kSurrogates,
};

// Decodes the sequence at the start of `s`: sets `cp` and returns its length
// (1 to 4). Returns 0, leaving `cp` unspecified, when `s` is empty or does
// not start with a complete sequence that `form` accepts: a stray
// continuation byte, a sequence cut short, an overlong form, a value above
// U+10FFFF, and in kStrict an encoded surrogate.
size_t DecodeUtf8(std::string_view s, char32_t& cp, Utf8Form form = Utf8Form::kStrict);

}  // namespace platform
