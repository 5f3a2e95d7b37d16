#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/system/error.h"
#include "platform/system/handle.h"

namespace platform {

// An input stream.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`; returns 0 at the end of the input.
  virtual std::expected<size_t, Error> Read(char* buf, size_t n) = 0;

  // Reads one line, or its first `max` bytes: the bytes up to and including
  // the first line feed, up to `max` bytes or up to the end of the input,
  // whichever comes first (the next call goes on with the rest of a longer
  // line). A read error ends the line with what was read before it. Never
  // consumes input past what it returns, so whatever reads the stream next
  // (this process or another sharing it) starts right after it. This version
  // reads one byte at a time; a reader whose input can be repositioned may
  // read larger pieces and give back what follows.
  virtual std::string ReadLine(size_t max);
};

// Reads from an open handle, retrying interrupted calls. Does not own it. A
// pipe whose writer has gone reads as the end of the input.
class HandleReader : public Reader {
 public:
  explicit HandleReader(Handle handle) : handle_(handle) {}
  std::expected<size_t, Error> Read(char* buf, size_t n) override;

  // From a regular file, reads in large pieces and then sets the file's
  // position to just after the line; from anything else (a pipe, a terminal,
  // a socket), one byte at a time.
  std::string ReadLine(size_t max) override;

 private:
  // The system's part of ReadLine: the input's position, where it can be
  // repositioned (a file on disk); a read of up to `n` bytes at `offset`
  // (0 at the end or on an error); setting the position.
  std::optional<int64_t> position() const;
  size_t readAt(char* buf, size_t n, int64_t offset);
  void setPosition(int64_t offset);

  Handle handle_;
};

// in.ReadLine(max).
inline std::string ReadLine(Reader& in, size_t max = SIZE_MAX) { return in.ReadLine(max); }

}  // namespace platform
