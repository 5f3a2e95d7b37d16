#include "platform/fs/status_posix.h"

#include <sys/stat.h>

#include "platform/system/table.h"

namespace platform {

namespace {

constexpr CodeRow<mode_t, FileType> kTypes[] = {
    {S_IFREG, FileType::kRegular},    {S_IFDIR, FileType::kDirectory},
    {S_IFLNK, FileType::kSymlink},    {S_IFIFO, FileType::kNamedPipe},
    {S_IFSOCK, FileType::kSocket},    {S_IFBLK, FileType::kDevice},
    {S_IFCHR, FileType::kCharDevice},
};

}  // namespace

FileType TypeFromMode(mode_t mode) {
  return Translate(kTypes, static_cast<mode_t>(mode & S_IFMT), FileType::kIrregular);
}

FileStatus FromStat(const struct stat& st) {
  FileStatus s;
  s.Type = TypeFromMode(st.st_mode);
  s.Size = static_cast<int64_t>(st.st_size);
  s.ModTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.Id.Device = static_cast<uint64_t>(st.st_dev);
  s.Id.Index = static_cast<uint64_t>(st.st_ino);
  s.HasId = true;
  s.Links = static_cast<int64_t>(st.st_nlink);
  s.HasOwner = true;
  s.Owner = static_cast<uint32_t>(st.st_uid);
  s.Group = static_cast<uint32_t>(st.st_gid);
  s.Mode = static_cast<uint32_t>(st.st_mode & 07777);
  return s;
}

}  // namespace platform
