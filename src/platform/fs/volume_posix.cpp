#include <blkid/blkid.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs/volume.h"
#include "platform/system/table.h"

namespace platform {
namespace {

// The kernel's ntfs3 driver (fs/ntfs3/super.c), which <linux/magic.h> lacks.
constexpr long kNtfs3Magic = 0x7366746e;

// statfs(2)'s f_type, as the kernel names each type (/proc/filesystems).
constexpr CodeRow<long, std::string_view> kTypes[] = {
    {EXT4_SUPER_MAGIC, "ext4"},   {XFS_SUPER_MAGIC, "xfs"},   {BTRFS_SUPER_MAGIC, "btrfs"},
    {TMPFS_MAGIC, "tmpfs"},       {F2FS_SUPER_MAGIC, "f2fs"}, {MSDOS_SUPER_MAGIC, "vfat"},
    {EXFAT_SUPER_MAGIC, "exfat"}, {kNtfs3Magic, "ntfs3"},     {FUSE_SUPER_MAGIC, "fuse"},
};

// A field of /proc/self/mountinfo with its escapes (\040 for a space, and
// so on: octal) undone.
std::string unescaped(const std::string& field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct Mount {
  std::string type;    // "fuse", "fuseblk", "fuse.sshfs", ...
  std::string source;  // the device, image or server it was mounted from
};

// The mount of the device `dev` (proc(5), /proc/self/mountinfo: the third
// field is the device's "major:minor"; after the separator " - " come the
// file system's type and the mount's source). Empty where none is listed.
Mount mountOf(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string id = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string mountId, parentId, device;
    fields >> mountId >> parentId >> device;
    const size_t dash = line.find(" - ");
    if (device != id || dash == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(dash + 3));
    Mount m;
    rest >> m.type >> m.source;
    m.source = unescaped(m.source);
    return m;
  }
  return {};
}

// The type of file system the device or image `source` holds, as libblkid
// finds it by its superblock ("ntfs", "exfat", "vfat"); empty where it
// cannot be read (a device only root may read) or tells none.
std::string probedType(const std::string& source) {
  if (source.empty() || source[0] != '/') {
    return {};
  }
  blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
  if (probe == nullptr) {
    return {};
  }
  std::string type;
  (void)blkid_probe_enable_superblocks(probe, 1);
  (void)blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
  const char* value = nullptr;
  if (blkid_do_safeprobe(probe) == 0 &&
      blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value != nullptr) {
    type = value;
  }
  blkid_free_probe(probe);
  return type;
}

// A FUSE mount's type: "fuse." and its subtype where the mount tells one
// ("fuse.fusefat", "fuse.sshfs"), else what its source holds ("fuse.ntfs"
// for ntfs-3g, "fuse.exfat" for exfat-fuse), else "fuse".
std::string fuseType(dev_t dev) {
  const Mount m = mountOf(dev);
  for (const std::string_view kind : {"fuse.", "fuseblk."}) {
    if (m.type.starts_with(kind) && m.type.size() > kind.size()) {
      return "fuse." + m.type.substr(kind.size());
    }
  }
  const std::string probed = probedType(m.source);
  return probed.empty() ? "fuse" : "fuse." + probed;
}

}  // namespace

Volume VolumeOf(Handle dir) {
  const int fd = static_cast<int>(dir);
  struct statfs fs;
  struct stat st;
  if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0) {
    return Volume{};
  }
  const std::string_view type = Translate(kTypes, static_cast<long>(fs.f_type), {"unknown"});
  return VolumeOfType(type == "fuse" ? fuseType(st.st_dev) : std::string(type));
}

}  // namespace platform
