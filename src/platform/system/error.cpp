/*
 * Keeps the native code beside the text, so that Reason can rebuild the system's message without
 * parsing the context back out.
 */
#include "platform/system/error.h"

namespace platform {

Error OsError(const std::string& context, int code) {
  Error err(context + ": " + OsMessage(code), KindOfOsCode(code));
  err.code_ = code;
  return err;
}

std::string Error::Reason() const { return code_ != 0 ? OsMessage(code_) : message_; }

Error Error::Retitled(const std::string& context) const {
  Error err(context + ": " + Reason(), kind_);
  err.code_ = code_;
  return err;
}

}  // namespace platform
