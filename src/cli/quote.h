#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` as a double-quoted literal for messages: '"' and '\' get a backslash;
// \a \b \f \n \r \t \v stand for those controls; other control bytes and each
// byte of invalid UTF-8 appear as \xNN; valid characters that are not
// printable (not a letter, mark, number, punctuation, symbol or the ASCII
// space) appear as \uNNNN or \UNNNNNNNN. Never fails; any thread may call it.
std::string Quote(std::string_view text);

}  // namespace cli
