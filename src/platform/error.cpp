/*
 * Puts new context before an error's reason, keeping kind and code but not the cause.
 */
#include "platform/error.h"

namespace platform {

std::string Error::Reason() const { return code_ != 0 ? OsMessage(code_) : message_; }

Error Error::Retitled(const std::string& context) const {
  Error err(context + ": " + Reason(), kind_);
  err.code_ = code_;
  return err;
}

}  // namespace platform
