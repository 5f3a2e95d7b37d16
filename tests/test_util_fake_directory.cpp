#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "fake_directory.h"
#include "platform/fs/dir_handle.h"
#include "platform/text/path.h"
#include "test_util.h"

namespace testutil {

using platform::Done;
using platform::Error;
using platform::File;
using platform::FileStatus;
using platform::Step;

namespace {

// ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS (winerror.h).
constexpr int kCloudFileIncompatibleHardlinks = 396;

}  // namespace

const Personality kExt4{.name = "ext4",
                        .renameNoReplace = true,
                        .exchange = true,
                        .hardLinks = true,
                        .removeOpen = false,
                        .copyNew = true};
const Personality kNtfs3g{.name = "ntfs-3g",
                          .renameNoReplace = false,
                          .exchange = false,
                          .hardLinks = true,
                          .removeOpen = false,
                          .copyNew = true};
const Personality kFuseFat{.name = "FAT through FUSE",
                           .renameNoReplace = false,
                           .exchange = false,
                           .hardLinks = false,
                           .removeOpen = false,
                           .copyNew = true,
                           .lastingIds = false};
const Personality kKernelFat{.name = "FAT through the kernel",
                             .renameNoReplace = true,
                             .exchange = false,
                             .hardLinks = false,
                             .removeOpen = false,
                             .copyNew = true,
                             .lastingIds = false};
const Personality kSshfs{.name = "sshfs",
                         .renameNoReplace = false,
                         .exchange = false,
                         .hardLinks = true,
                         .removeOpen = false,
                         .copyNew = true,
                         .lastingIds = false};
const Personality kWinNtfs{.name = "NTFS",
                           .renameNoReplace = true,
                           .exchange = false,
                           .hardLinks = true,
                           .removeOpen = true,
                           .copyNew = false,
                           .linkLimit = 1024};
const Personality kWinFat{.name = "FAT on Windows",
                          .renameNoReplace = true,
                          .exchange = false,
                          .hardLinks = false,
                          .removeOpen = true,
                          .copyNew = false,
                          .deleteOnClose = true,
                          .lastingIds = false};
const Personality kWinRefs{.name = "ReFS 3.5",
                           .renameNoReplace = true,
                           .exchange = false,
                           .hardLinks = true,
                           .removeOpen = true,
                           .copyNew = false};
const Personality kWinRefsOld{.name = "ReFS before 3.5",
                              .renameNoReplace = true,
                              .exchange = false,
                              .hardLinks = false,
                              .removeOpen = true,
                              .copyNew = false};
const Personality kWinOneDrive{.name = "OneDrive",
                               .renameNoReplace = true,
                               .exchange = false,
                               .hardLinks = true,
                               .removeOpen = true,
                               .copyNew = false,
                               .linkLimit = 1024,
                               .linkRefusal = kCloudFileIncompatibleHardlinks};
const Personality kWinShare{.name = "share taking a directory handle",
                            .renameNoReplace = true,
                            .exchange = false,
                            .hardLinks = true,
                            .removeOpen = true,
                            .copyNew = false,
                            .linkLimit = 1024,
                            .deleteOnClose = true};
const Personality kWinShareByPath{.name = "share refusing a directory handle",
                                  .renameNoReplace = true,
                                  .exchange = false,
                                  .hardLinks = true,
                                  .removeOpen = true,
                                  .copyNew = false,
                                  .linkLimit = 1024,
                                  .deleteOnClose = true,
                                  .linksByPath = true};

const std::vector<const Personality*>& AllPersonalities() {
  static const std::vector<const Personality*> all = {
      &kExt4,   &kNtfs3g,  &kFuseFat,    &kKernelFat,   &kSshfs,    &kWinNtfs,
      &kWinFat, &kWinRefs, &kWinRefsOld, &kWinOneDrive, &kWinShare, &kWinShareByPath};
  return all;
}

platform::Volume VolumeOf(const Personality& personality) {
  const auto fact = [](bool yes) { return yes ? platform::Fact::kYes : platform::Fact::kNo; };
  platform::Volume v;
  v.Type = personality.name;
  v.HardLinks = fact(personality.hardLinks);
  v.RenameNoReplace = fact(personality.renameNoReplace);
  v.Exchange = fact(personality.exchange);
  v.LastingIds = fact(personality.lastingIds);
  // The limit of names is placed by the fake itself (linkRefusal).
  return v;
}

const char* NameOf(Call call) {
  static constexpr std::pair<Call, const char*> kNames[] = {
      {Call::kOpenBeneath, "OpenBeneath"},
      {Call::kOpenFile, "OpenFile"},
      {Call::kEntryStatus, "EntryStatus"},
      {Call::kHasCaseTwin, "HasCaseTwin"},
      {Call::kRenameNoReplace, "RenameNoReplace"},
      {Call::kExchange, "Exchange"},
      {Call::kRename, "Rename"},
      {Call::kLink, "Link"},
      {Call::kLinkFile, "LinkFile"},
      {Call::kCopyNew, "CopyNew"},
      {Call::kRemove, "Remove"},
      {Call::kRemoveOpen, "RemoveOpen"},
      {Call::kRenamable, "Renamable"},
  };
  for (const auto& [c, name] : kNames) {
    if (c == call) {
      return name;
    }
  }
  return "?";
}

std::optional<Error> FakeDisk::Before(Call call, const std::string& name) {
  const size_t at = log_.size();
  log_.push_back(std::string(NameOf(call)) + " " + name);
  if (killAt_ && at >= *killAt_) {
    return Error(std::string(NameOf(call)) + " " + name + ": killed");
  }
  if (before) {
    before(call, name);
  }
  if (auto change = changes_.find(at); change != changes_.end()) {
    auto run = std::move(change->second);
    changes_.erase(change);
    run();
  }
  if (auto fault = faults_.find(at); fault != faults_.end()) {
    return fault->second;
  }
  return std::nullopt;
}

std::optional<Error> FakeDisk::After() {
  auto fault = lateFaults_.find(log_.size() - 1);
  if (fault == lateFaults_.end()) {
    return std::nullopt;
  }
  return fault->second;
}

int FakeDisk::RefusalOf(Call call) const {
  auto found = refusals_.find(call);
  return found == refusals_.end() ? 0 : found->second;
}

void FakeDisk::Hold(const std::string& path) {
  auto st = platform::LinkStat(path);
  EXPECT_TRUE(st.has_value()) << path;
  if (st) {
    holders_[path] = Holder{*st, {}};
  }
}

void FakeDisk::Release(const std::string& path) {
  auto held = holders_.find(path);
  if (held == holders_.end()) {
    return;
  }
  for (const std::string& removed : held->second.removed) {
    std::error_code ec;  // gone already: nothing left to finish
    std::filesystem::remove(U8(removed), ec);
  }
  holders_.erase(held);
}

bool FakeDisk::Defers(const FileStatus& st, const std::string& path) {
  if (!personality_.deleteOnClose) {
    return false;
  }
  for (auto& held : holders_) {
    if (platform::SameFile(held.second.status, st)) {
      held.second.removed.push_back(path);
      return true;
    }
  }
  return false;
}

namespace {

// One directory of a fake tree.
class FakeDirectory final : public platform::Directory {
 public:
  FakeDirectory(FakeDisk& disk, std::unique_ptr<platform::Directory> real)
      : Directory(real->ShownDir()),
        disk_(disk),
        real_(std::move(real)),
        volume_(VolumeOf(disk.personality())) {}

  const platform::Volume& VolumeFacts() const override { return volume_; }

  std::expected<std::unique_ptr<Directory>, Error> OpenBeneath(
      std::string_view rel, const std::string& shown) const override {
    if (auto fault = disk_.Before(Call::kOpenBeneath, std::string(rel))) {
      return std::unexpected(*fault);
    }
    auto sub = real_->OpenBeneath(rel, shown);
    if (auto fault = disk_.After()) {
      return std::unexpected(*fault);
    }
    if (!sub) {
      return std::unexpected(std::move(sub.error()));
    }
    return std::unique_ptr<Directory>(new FakeDirectory(disk_, std::move(*sub)));
  }

  std::expected<File, Error> OpenFile(const std::string& name, platform::Access access,
                                      platform::Purpose purpose) const override {
    if (auto fault = disk_.Before(Call::kOpenFile, name)) {
      return std::unexpected(*fault);
    }
    return late(real_->OpenFile(name, access, purpose));
  }

  std::expected<FileStatus, Error> EntryStatus(const std::string& name) const override {
    if (auto fault = disk_.Before(Call::kEntryStatus, name)) {
      return std::unexpected(*fault);
    }
    return late(real_->EntryStatus(name));
  }

  std::expected<bool, Error> HasCaseTwin(const std::string& name) const override {
    if (auto fault = disk_.Before(Call::kHasCaseTwin, name)) {
      return std::unexpected(*fault);
    }
    return late(real_->HasCaseTwin(name));
  }

  Step RenameNoReplace(const std::string& from, const std::string& to) const override {
    return step(Call::kRenameNoReplace, from, disk_.personality().renameNoReplace,
                "rename " + Shown(from) + " " + Shown(to),
                [&] { return real_->RenameNoReplace(from, to); });
  }

  Step Exchange(const std::string& a, const std::string& b) const override {
    return step(Call::kExchange, a, disk_.personality().exchange,
                "rename " + Shown(a) + " " + Shown(b), [&] { return real_->Exchange(a, b); });
  }

  Step Rename(const std::string& from, const std::string& to) const override {
    return step(Call::kRename, from, disk_.personality().rename,
                "rename " + Shown(from) + " " + Shown(to), [&] { return real_->Rename(from, to); });
  }

  Step Link(const std::string& from, const std::string& to) const override {
    const std::string context = "link " + Shown(from) + " " + Shown(to);
    return step(Call::kLink, from, disk_.personality().hardLinks, context, [&]() -> Step {
      auto st = real_->EntryStatus(from);
      if (auto refused = linkRefusal(st, context)) {
        return std::unexpected(*refused);
      }
      return real_->Link(from, to);
    });
  }

  Step LinkFile(const File& file, const std::string& name) const override {
    const std::string context = "link " + file.Path() + " " + Shown(name);
    return step(Call::kLinkFile, name, disk_.personality().hardLinks, context, [&]() -> Step {
      if (auto refused = linkRefusal(file.Status(), context)) {
        return std::unexpected(*refused);
      }
      return real_->LinkFile(file, name);
    });
  }

  Step CopyNew(const File& source, const std::string& name) const override {
    return step(Call::kCopyNew, name, disk_.personality().copyNew,
                "copy " + source.Path() + " " + Shown(name),
                [&] { return real_->CopyNew(source, name); });
  }

  Step Remove(const std::string& name) const override {
    return step(Call::kRemove, name, true, "remove " + Shown(name), [&]() -> Step {
      auto st = real_->EntryStatus(name);
      if (st && disk_.Defers(*st, Shown(name))) {
        return Done::kPending;
      }
      return finished(real_->Remove(name));
    });
  }

  Step RemoveOpen(const File& file) const override {
    return step(Call::kRemoveOpen, file.Path(), disk_.personality().removeOpen,
                "remove " + file.Path(), [&]() -> Step {
                  if (disk_.Defers(file.StatusAtOpen(), file.Path())) {
                    return Done::kPending;
                  }
                  Step real = real_->RemoveOpen(file);
                  if (real && *real == Done::kUnsupported) {
                    real = removeOpenByName(file);
                  }
                  return finished(real);
                });
  }

  Step Renamable(const File& file) const override {
    return step(Call::kRenamable, file.Path(), true, "rename " + file.Path(),
                [&] { return real_->Renamable(file); });
  }

 private:
  // The answer of a read-only call, or the fault placed after it.
  template <typename T>
  std::expected<T, Error> late(std::expected<T, Error> answer) const {
    if (auto fault = disk_.After()) {
      return std::unexpected(*fault);
    }
    return answer;
  }

  // A removal through the open `file` where the host has none: its name
  // goes only if it still leads to the open file, unchanged since it was
  // opened, as Windows' sharing guarantees (see fake_directory.h).
  Step removeOpenByName(const File& file) const {
    const std::string path = file.Path();
    const std::string name = path.substr(platform::NameStart(path));
    const FileStatus& opened = file.StatusAtOpen();
    auto st = real_->EntryStatus(name);
    auto now = file.Status();
    if (!st || !platform::SameFile(*st, opened) || !now || now->Size != opened.Size ||
        now->ModTime != opened.ModTime) {
      return std::unexpected(
          Error("remove " + path + ": changed while open (a change Windows refuses)"));
    }
    return real_->Remove(name);
  }

  // The call `call` on `name`: its fault, kUnsupported where the personality
  // lacks the step, its refusal (worded "CONTEXT: reason"), or what the
  // real directory answers.
  template <typename Fn>
  Step step(Call call, const std::string& name, bool supported, const std::string& context,
            Fn real) const {
    if (auto fault = disk_.Before(call, name)) {
      return std::unexpected(*fault);
    }
    if (!supported) {
      return Done::kUnsupported;
    }
    if (const int code = disk_.RefusalOf(call)) {
      return std::unexpected(platform::OsError(context, code));
    }
    return late(real());
  }

  // Why a new link to the file whose status is `st` is refused: the
  // personality's refusal, or the limit of names a file may have.
  std::optional<Error> linkRefusal(const std::expected<FileStatus, Error>& st,
                                   const std::string& context) const {
    if (const int code = disk_.personality().linkRefusal) {
      return platform::OsError(context, code);
    }
    if (st && atLimit(*st)) {
      return platform::OsError(context, TooManyLinksCode());
    }
    return std::nullopt;
  }

  // A removal the real directory answered `real`, as the personality ends
  // it: where it removes a file only once every handle to it is closed,
  // the removal is pending.
  Step finished(Step real) const {
    if (real && *real == Done::kDone && disk_.personality().deleteOnClose) {
      return Done::kPending;
    }
    return real;
  }

  bool atLimit(const FileStatus& st) const {
    const int64_t limit = disk_.personality().linkLimit;
    return limit > 0 && st.Links >= limit;
  }

  FakeDisk& disk_;
  std::unique_ptr<platform::Directory> real_;
  platform::Volume volume_;
};

}  // namespace

std::unique_ptr<platform::Directory> FakeDisk::Open(const std::string& path,
                                                    platform::DirHandle::Lookup lookup) {
  auto real = platform::DirHandle::Open(path, lookup,
                                        personality_.linksByPath
                                            ? platform::DirHandle::LinkNaming::kByPath
                                            : platform::DirHandle::LinkNaming::kByHandle);
  if (!real) {
    return nullptr;
  }
  return std::make_unique<FakeDirectory>(*this, std::move(*real));
}

}  // namespace testutil
