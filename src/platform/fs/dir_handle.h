#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/directory.h"
#include "platform/fs/file.h"
#include "platform/system/error.h"
#include "platform/system/handle.h"

namespace platform {

// The system's own Directory: an open directory handle, each operation one
// or a few system calls. Whether a file system can take a step at all is
// decided by what it is (VolumeOf, read when a directory on a new device or
// volume is opened): a step it lacks is kUnsupported without a call, and
// on one known to have it every refusal is an error with the system's
// reason (on ext4 an EINVAL from a rename with flags, on ntfs-3g an EPERM
// from a link: a fault, an immutable file, a protected link). Only where
// the type does not tell is the system's documented refusal for a step
// taken as kUnsupported. The handle is closed when the object goes away.
class DirHandle final : public Directory {
 public:
  // How OpenBeneath looks a path up: with the system's beneath-only lookup
  // where it has one, or one component at a time (what it falls back to
  // without one; tests take that road on purpose).
  enum class Lookup { kBeneath, kStepwise };
  // How a new hard link names the directory it goes in, where the system
  // has more than one way: by this directory's handle, or by the
  // directory's full path, which is what a link falls back to where a
  // network share refuses the handle (tests take that road on purpose).
  // Systems with one way ignore it.
  enum class LinkNaming { kByHandle, kByPath };

  // Opens the directory `path` as the user typed it (links in it are
  // followed, as for any path the user gives). Directories opened beneath
  // it take the same `lookup` and `naming`. Error text: "open PATH:
  // reason"; a non-directory gives kNotADirectory.
  static std::expected<std::unique_ptr<DirHandle>, Error> Open(
      const std::string& path, Lookup lookup = Lookup::kBeneath,
      LinkNaming naming = LinkNaming::kByHandle);

  ~DirHandle() override;

  const Volume& VolumeFacts() const override { return *volume_; }
  std::expected<std::unique_ptr<Directory>, Error> OpenBeneath(
      std::string_view rel, const std::string& shown) const override;
  std::expected<File, Error> OpenFile(const std::string& name, Access access,
                                      Purpose purpose) const override;
  std::expected<FileStatus, Error> EntryStatus(const std::string& name) const override;
  std::expected<bool, Error> HasCaseTwin(const std::string& name) const override;
  Step RenameNoReplace(const std::string& from, const std::string& to) const override;
  Step Exchange(const std::string& a, const std::string& b) const override;
  Step Rename(const std::string& from, const std::string& to) const override;
  Step Link(const std::string& from, const std::string& to) const override;
  Step LinkFile(const File& file, const std::string& name) const override;
  Step CopyNew(const File& source, const std::string& name) const override;
  Step Remove(const std::string& name) const override;
  Step Renamable(const File& file) const override;
  Step RemoveOpen(const File& file) const override;

 private:
  DirHandle(Handle handle, std::string shown, Lookup lookup, LinkNaming naming,
            std::shared_ptr<const Volume> volume)
      : Directory(std::move(shown)),
        handle_(handle),
        lookup_(lookup),
        naming_(naming),
        volume_(std::move(volume)) {}
  // The volume of the directory just opened as `handle` beneath this one:
  // this one's where both lie on one device, else read anew.
  std::shared_ptr<const Volume> volumeBeneath(Handle handle) const;
  // OpenBeneath, once `rel` is known to be plain: `names` are its components.
  std::expected<std::unique_ptr<Directory>, Error> openBeneath(
      std::string_view rel, const std::vector<std::string>& names, const std::string& shown) const;

  Handle handle_ = kNoHandle;
  Lookup lookup_ = Lookup::kBeneath;
  LinkNaming naming_ = LinkNaming::kByHandle;
  std::shared_ptr<const Volume> volume_;
};

// Whether a step that the file system's ability `fact` covers is
// unsupported there: where it is known to lack it; where that is not known,
// where the system's refusal is the one documented for a missing step
// (`saysUnsupported`). A file system known to have the step never is.
inline bool Unsupported(Fact fact, bool saysUnsupported) {
  return fact == Fact::kNo || (fact == Fact::kUnknown && saysUnsupported);
}

// Whether every component of `rel` (split at the separators) is a plain
// name: not empty, "." or "..". Where `names` is given, the components go
// there, in order.
bool PlainComponents(std::string_view rel, std::vector<std::string>* names = nullptr);

}  // namespace platform
