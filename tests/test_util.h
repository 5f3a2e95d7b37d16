#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io/reader.h"
#include "platform/io/writer.h"
#include "platform/system/handle.h"

namespace testutil {

// A std::filesystem path for a UTF-8 path string (on Windows a plain string
// would be read in the code page).
std::filesystem::path U8(std::string_view path);

// A fresh directory under $TMPDIR (or /tmp; on Windows the user's temporary
// folder), removed with its content when the object goes away. Mode 0755 so
// a test that drops privileges can enter it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative path written with "/", which becomes the
  // platform's separator.
  std::string Sub(std::string_view rel) const;
  // Writes `content` to `rel`, creating parent directories; returns the path.
  std::string Write(std::string_view rel, std::string_view content) const;
  // Creates the directory `rel` and its parents; returns the path.
  std::string Mkdir(std::string_view rel) const;

 private:
  std::string path_;
};

// Changes the working directory for the object's lifetime.
class Chdir {
 public:
  explicit Chdir(const std::string& dir);
  ~Chdir();
  Chdir(const Chdir&) = delete;
  Chdir& operator=(const Chdir&) = delete;

 private:
  intptr_t saved_ = -1;    // POSIX: an open descriptor of the previous directory
  std::string savedPath_;  // Windows: the previous directory's path
};

// A raw operating-system handle owned by a test, for code that takes a
// platform::Handle; closed when the object goes away.
class OsHandle {
 public:
  explicit OsHandle(platform::Handle handle) : handle_(handle) {}
  ~OsHandle() { platform::CloseIfOpen(handle_); }
  OsHandle(OsHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, platform::kNoHandle)) {}
  OsHandle& operator=(OsHandle&&) = delete;

  platform::Handle get() const { return handle_; }
  bool valid() const { return handle_ != platform::kNoHandle; }

 private:
  platform::Handle handle_;
};

// `path` open for reading, positioned at byte `offset`.
OsHandle OpenForReading(const std::string& path, int64_t offset);
// The read end of a pipe that holds `bytes` (a few KiB at most), its write
// end closed.
OsHandle PipeHolding(std::string_view bytes);
// The position of a file handle.
int64_t Position(const OsHandle& h);
// Everything left to read from `h`.
std::string ReadRest(const OsHandle& h);

// Builds DIR/d/d/... `levels` deep with a one-byte file "f" in every
// directory. Works relative to open descriptors: the full paths may outgrow
// PATH_MAX.
void MakeChain(const std::string& dir, int levels);

// Removes what MakeChain built, stepping through the working directory since
// the paths may be too long to name.
void RemoveChain(const std::string& dir);

// Removes the file `path`; false on failure.
bool RemoveFile(const std::string& path);

// Makes `newPath` another name of the file `existing`; false on failure.
bool HardLink(const std::string& existing, const std::string& newPath);

// Creates a symbolic link `link` to `target`; false on failure or where the
// system cannot (Wine creates none), and tests then skip.
bool SymLink(const std::string& target, const std::string& link);

// Creates a named pipe at `path`; false on failure or where the file system
// has none (Windows).
bool MakeFifo(const std::string& path);

// `s` with each "/" turned into the platform's separator, for expectations
// written with "/"; the identity on POSIX systems.
std::string Native(std::string s);
std::vector<std::string> Native(std::vector<std::string> v);

// Whether names differing only in case name different files in `dir`.
bool CaseSensitive(const TempDir& dir);

// Whether this Windows build runs under Wine (false elsewhere), for the few
// places where Wine behaves unlike Windows.
bool UnderWine();

// The number of threads this process has now.
int64_t ThreadCount();

// The system's text for a missing file, as error messages end.
std::string NotFoundText();

// The system's code for a file that can take no more names.
int TooManyLinksCode();

// The system's text for a directory where a file was expected to be removed.
std::string IsADirectoryText();

// Reads a whole file; empty on failure.
std::string ReadFile(const std::string& path);

// Sets a file's modification time (seconds and nanoseconds since the epoch).
void SetModTime(const std::string& path, int64_t sec, int64_t nsec = 0);

// Keeps every Write as one element.
class CaptureWriter : public platform::Writer {
 public:
  platform::Status Write(std::string_view data) override {
    writes.emplace_back(data);
    return platform::Ok();
  }
  std::string Text() const;
  std::vector<std::string> writes;
};

// Accepts the first `okWrites` writes (kept in `writes`), then fails every
// later one with the error text "write test: failed".
class FailingWriter : public platform::Writer {
 public:
  explicit FailingWriter(int okWrites = 0) : ok_writes_(okWrites) {}
  platform::Status Write(std::string_view data) override;
  std::vector<std::string> writes;
  int attempts = 0;

 private:
  int ok_writes_;
};

// Reads from a fixed string.
class StringReader : public platform::Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  std::expected<size_t, platform::Error> Read(char* buf, size_t n) override;
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Runs `body` in a forked child that has dropped root privileges (to the
// user and group "nobody", 65534) and returns what the body returned. Returns
// nullopt when privileges cannot be dropped; tests then skip. Only the
// returned string crosses back to the parent.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body);

// Runs `body` on a new thread of a forked child in which the kernel's
// submission rings cannot be set up (as where io_uring is missing, too old,
// disabled or filtered out by a container), and returns what the body
// returned. nullopt where that cannot be arranged; tests then skip.
std::optional<std::string> RunWithoutRings(const std::function<std::string()>& body);

// True when the process runs as root (permission bits do not stop reads).
bool IsRoot();

// True in a build with sanitizers, whose allocators and address-space
// reservations differ from the system's.
inline constexpr bool kSanitized = TWINFERRET_SANITIZED != 0;

// Result of running a command.
struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) with `input` on its stdin,
// capturing stdout and stderr. `stdoutPath`, when set, replaces the stdout
// pipe with that file (e.g. "/dev/full").
CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input = {},
                         const char* stdoutPath = nullptr);

}  // namespace testutil
