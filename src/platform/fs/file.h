#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/system/error.h"
#include "platform/system/handle.h"

namespace platform {

enum class Access { kRandom, kSequential };

// A file opened for reading only; closed when the object goes away, on every
// path. Move-only.
class File {
 public:
  // Opens `path` without blocking (a path that has become a named pipe or a
  // device does not hang) and checks that what was opened is a regular file.
  // Error texts: "open PATH: reason"; a non-regular file gives
  // "open PATH: not a regular file". kSequential tells the OS we read it
  // front to back.
  static std::expected<File, Error> OpenRead(const std::string& path,
                                             Access access = Access::kRandom);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Closes the file now, before the object goes away (a removal through it
  // may wait for that). Nothing may be read from it afterwards.
  void Close() { close(); }

  // Reads up to `n` bytes from the current position; 0 means the end.
  // Retries interrupted calls. Error text: "read PATH: reason".
  std::expected<size_t, Error> Read(char* buf, size_t n);

  // Reads until `n` bytes are in `buf` or the file ends, following short
  // reads; returns how many were read (fewer than `n` only at the end).
  // Error text: "read PATH: reason".
  std::expected<size_t, Error> ReadFull(char* buf, size_t n);

  // Reads up to `n` bytes at `offset` without moving the position; 0 means
  // `offset` is at or past the end. Error text: "read PATH: reason".
  std::expected<size_t, Error> ReadAt(char* buf, size_t n, int64_t offset);

  // Tells the system that `length` bytes at `offset` will be read soon, so
  // it can start reading them from the device now. Only a hint: nothing
  // happens where the system takes none.
  void WillNeed(int64_t offset, int64_t length);

  // Status of the open file. Error text: "stat PATH: reason".
  std::expected<FileStatus, Error> Status() const;

  // What the open file holds, besides its content, that a system keeps per
  // file (so it goes with the file, and a hard link to another file shares
  // that file's instead): whether it is read-only, and the names of its
  // named data streams. Where files have neither (Linux: permissions and
  // extended attributes are not told here), nothing. A file system without
  // named streams has none. Error text: "stat PATH: reason".
  struct Extras {
    bool ReadOnly = false;
    std::vector<std::string> Streams;  // plain names, without ":" or ":$DATA"
  };
  std::expected<Extras, Error> ExtrasNow() const;

  // Opens the named data stream `name` (one of Extras' Streams) of the open
  // file for reading, as a File of its own. Where files have no named
  // streams, fails. Error text: "open PATH:NAME: reason".
  std::expected<File, Error> OpenStream(const std::string& name) const;

  const std::string& Path() const { return path_; }

  // The file's size when it was opened.
  int64_t SizeAtOpen() const { return status_at_open_.Size; }

  // The file's status as read when it was opened (the open checks it).
  const FileStatus& StatusAtOpen() const { return status_at_open_; }

 private:
  friend class DirCache;
  friend class DirHandle;

  File(Handle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  // Opens `name` relative to the directory handle `dir` (the current
  // directory for the platform's "here" value), reporting errors for `path`.
  // With kNoFollow a final symbolic link is refused instead of followed.
  enum class Follow { kFollow, kNoFollow };
  static std::expected<File, Error> openAt(Handle dir, const char* name, const std::string& path,
                                           Access access, Follow follow = Follow::kFollow);
  // The file just opened as `handle`, whose status read through it is
  // `status` (or the system's error code): the File when it is a regular
  // file; otherwise the error, and the handle closed.
  static std::expected<File, Error> adopt(Handle handle, const std::string& path,
                                          std::expected<FileStatus, int> status);
  void close();

  Handle handle_ = kNoHandle;
  // The position Read continues from, where the system's own position cannot
  // serve (a positioned read on Windows moves it); unused elsewhere.
  int64_t pos_ = 0;
  std::string path_;
  FileStatus status_at_open_;
};

}  // namespace platform
