/*
 * Maps errno values to ErrorKind through a table and to text through strerror_r.
 */
#include <errno.h>
#include <string.h>

#include "platform/system/error.h"
#include "platform/system/table.h"

namespace platform {

namespace {

// Several codes may share a kind, as EACCES and EPERM do; an errno with no row, such as EPIPE,
// becomes kOther.
constexpr CodeRow<int, ErrorKind> kKinds[] = {
    {ENOENT, ErrorKind::kNotFound},         {EACCES, ErrorKind::kAccessDenied},
    {EPERM, ErrorKind::kAccessDenied},      {EEXIST, ErrorKind::kExists},
    {ENOTDIR, ErrorKind::kNotADirectory},   {ENAMETOOLONG, ErrorKind::kNameTooLong},
    {EXDEV, ErrorKind::kCrossDevice},       {EMLINK, ErrorKind::kTooManyLinks},
    {EINTR, ErrorKind::kInterrupted},       {EMFILE, ErrorKind::kTooManyOpenFiles},
    {ENFILE, ErrorKind::kTooManyOpenFiles},
};

}  // namespace

ErrorKind KindOfOsCode(int code) { return Translate(kKinds, code, ErrorKind::kOther); }

std::string OsMessage(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  // Copied at once, since msg may point into buf, which ends with this call.
  std::string s(msg);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

}  // namespace platform
