#pragma once

#include <string>
#include <string_view>

namespace report {

// Appends `s` to `out` as a quoted JSON string. Quotation mark and backslash
// are backslashed; \b \t \n \f \r use their short escapes; other control
// bytes and < > & become \u00xx; every byte that does not start a valid UTF-8
// sequence becomes \ufffd; U+2028 and U+2029 are escaped. Everything else,
// DEL included, is copied unchanged. Cannot fail; safe on any thread.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace report
