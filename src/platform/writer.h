#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// An output stream. Each Write hands one complete line or record to the
// stream in a single call; nothing is buffered on our side.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`, or returns the first error. Never prints anything.
  virtual Status Write(std::string_view data) = 0;
};

// Writes to an open file descriptor, one write(2) per call, looping over
// partial writes and interrupted calls. Does not own the descriptor.
class FdWriter : public Writer {
 public:
  // `name` appears in error texts, e.g. "write /dev/stdout: No space left on device".
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace platform
