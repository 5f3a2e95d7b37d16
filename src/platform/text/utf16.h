#pragma once

#include <string>
#include <string_view>

namespace platform {

// Conversions between the program's UTF-8 strings and the UTF-16 of the
// Windows API. Windows names may hold unpaired surrogates, which no UTF-8
// text can carry; they are written as the three bytes their code point would
// take (the "WTF-8" form) and read back from them, so every name the system
// returns reaches the same file again. Both directions are total: bytes that
// are not UTF-8 in the input become U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);

}  // namespace platform
