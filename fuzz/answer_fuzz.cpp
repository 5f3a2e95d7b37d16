// The confirmation answer: reading it from a regular file (in large pieces)
// or from a pipe (byte by byte) gives exactly the first line and leaves the
// stream right after it, and the answer counts as yes only when it is a y
// with nothing but white space around it.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "cli/answer.h"
#include "fuzz_util.h"
#include "platform/io/reader.h"

namespace {

std::string firstLine(std::string_view s) {
  const size_t feed = s.find('\n');
  return std::string(s.substr(0, feed == std::string_view::npos ? s.size() : feed + 1));
}

std::string readRest(int fd) {
  std::string rest;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    rest.append(buf, static_cast<size_t>(n));
  }
  return rest;
}

void fromFile(std::string_view input, size_t skip) {
  static const int fd = memfd_create("answer", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create");
  FUZZ_CHECK(ftruncate(fd, 0) == 0, "ftruncate");
  FUZZ_CHECK(pwrite(fd, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()),
             "pwrite");
  FUZZ_CHECK(lseek(fd, static_cast<off_t>(skip), SEEK_SET) == static_cast<off_t>(skip), "lseek");
  platform::HandleReader reader(fd);
  const std::string line = platform::ReadLine(reader);
  FUZZ_CHECK(line == firstLine(input.substr(skip)), line);
  FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(skip + line.size()), line);
}

void fromPipe(std::string_view input) {
  int fds[2];
  FUZZ_CHECK(pipe2(fds, O_CLOEXEC) == 0, "pipe");
  // A pipe holds at least 4 KiB without blocking.
  input = input.substr(0, std::min<size_t>(input.size(), 4096));
  FUZZ_CHECK(write(fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()),
             "write");
  close(fds[1]);
  platform::HandleReader reader(fds[0]);
  const std::string line = platform::ReadLine(reader);
  FUZZ_CHECK(line == firstLine(input), line);
  FUZZ_CHECK(readRest(fds[0]) == input.substr(line.size()), line);
  close(fds[0]);
}

// True when `s` with one y or Y taken out is white space alone.
bool yesWithSpace(std::string_view s) {
  size_t ys = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = fuzz::DecodeUtf8(s, i, cp);
    if (n == 0) {
      return false;
    }
    i += n;
    if (cp == 'y' || cp == 'Y') {
      ++ys;
      continue;
    }
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                       cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) {
      return false;
    }
  }
  return ys == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte says how much of the input someone else read before.
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  fromFile(input, std::min<size_t>(data[0], input.size()));
  fromPipe(input);
  const std::string line = firstLine(input);
  if (cli::IsYes(line)) {
    FUZZ_CHECK(yesWithSpace(line), line);
  }
  // Any white space around a lone y is accepted.
  FUZZ_CHECK(!yesWithSpace(line) || cli::IsYes(line), line);
  return 0;
}
