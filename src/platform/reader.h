#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "platform/error.h"

namespace platform {

// An input stream.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`; returns 0 at the end of the input.
  virtual std::expected<size_t, Error> Read(char* buf, size_t n) = 0;
};

// Reads from an open file descriptor, retrying interrupted calls. Does not own it.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  std::expected<size_t, Error> Read(char* buf, size_t n) override;

 private:
  int fd_;
};

// Reads one line: the bytes up to and including the first line feed, or up to
// the end of the input. A read error ends the line with what was read before
// it. Reads one byte at a time so nothing past the line is consumed.
std::string ReadLine(Reader& in);

}  // namespace platform
