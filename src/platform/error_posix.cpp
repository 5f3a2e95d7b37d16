#include <string.h>

#include "platform/error.h"

namespace platform {

std::string OsMessage(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  std::string s(msg);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

Error OsError(const std::string& context, int code) {
  return Error(context + ": " + OsMessage(code), code);
}

}  // namespace platform
