#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/fs/dir_cache.h"
#include "platform/fs/file_system.h"
#include "platform/system/error.h"

namespace hasher {

inline constexpr int64_t kSampleChunkSize = 65536;
inline constexpr int64_t kSampleChunkCount = 5;
inline constexpr int64_t kSampleThreshold = kSampleChunkSize * kSampleChunkCount;

// A digest together with the status of the file it was computed from, read
// when the file was opened for it.
struct Digested {
  uint64_t Hash = 0;
  platform::FileStatus Status;
};

// XXH64 (seed 0) of five 64 KiB chunks spread evenly over a file of `size`
// bytes when size > kSampleThreshold, else of the whole current content.
// Errors: the open error unchanged, a read error, "EOF" or "unexpected EOF"
// when a chunk cannot be filled. Reads through `buffer`, of kBufferSize
// bytes (see ReadBuffer). Safe to call concurrently with other buffers. With
// `dirs`, the file is opened through that cache.
std::expected<Digested, platform::Error> SampleHash(const std::string& path, int64_t size,
                                                    std::span<char> buffer,
                                                    platform::DirCache* dirs = nullptr);

// SampleHash of each of `paths`, files of sizes[i] bytes at most
// kSampleThreshold, through `dirs`: out[i] is what SampleHash(paths[i],
// sizes[i], buffer, &dirs) gives, except that where the system reads many files per system
// call, the status is read in the same batch just before the file is opened
// rather than from the open file.
void SampleHashes(std::span<const std::string> paths, std::span<const int64_t> sizes,
                  platform::DirCache& dirs, std::span<char> buffer,
                  std::span<std::expected<Digested, platform::Error>> out);

// XXH64 (seed 0) of the file's whole current content, streamed through a
// bounded buffer, `buffer`, as SampleHash. Errors: the open error unchanged,
// or a read error.
std::expected<Digested, platform::Error> FullHash(const std::string& path, std::span<char> buffer,
                                                  platform::DirCache* dirs = nullptr);

}  // namespace hasher
