#pragma once

#include <string>
#include <string_view>

#include "platform/system/error.h"
#include "platform/system/handle.h"

namespace platform {

// An output stream. Each Write hands one or more complete lines (a line, a
// record, or a group's block) to the stream in a single call; nothing is
// buffered on our side.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`, or returns the first error. Never prints anything.
  virtual Status Write(std::string_view data) = 0;
};

// Writes to an open handle, one system write per call, looping over partial
// writes and interrupted calls. Does not own the handle.
class HandleWriter : public Writer {
 public:
  // `name` appears in error texts, e.g. "write /dev/stdout: No space left on device".
  HandleWriter(Handle handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  Status Write(std::string_view data) override;

 private:
  Handle handle_;
  std::string name_;
};

}  // namespace platform
