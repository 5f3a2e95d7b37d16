#include <utility>

#include "fake_directory.h"
#include "platform/fs/dir_handle.h"
#include "test_util.h"

namespace testutil {

using platform::Done;
using platform::Error;
using platform::File;
using platform::FileStatus;
using platform::Step;

const Personality kExt4{"ext4", true, true, true, false, true};
const Personality kNtfs3g{"ntfs-3g", false, false, true, false, true};
const Personality kFuseFat{"FAT through FUSE", false, false, false, false, true};
const Personality kWinNtfs{"NTFS", true, false, true, true, false, 1024};
const Personality kWinFat{"FAT on Windows", true, false, false, true, false};
const Personality kWinRefs{"ReFS", true, false, false, true, false};

const std::vector<const Personality*>& AllPersonalities() {
  static const std::vector<const Personality*> all = {&kExt4,    &kNtfs3g, &kFuseFat,
                                                      &kWinNtfs, &kWinFat, &kWinRefs};
  return all;
}

const char* NameOf(Call call) {
  static const char* const kNames[] = {
      "OpenBeneath", "OpenFile", "EntryStatus", "HasCaseTwin", "RenameNoReplace", "Exchange",
      "Rename",      "Link",     "LinkFile",    "CopyNew",     "Remove",          "RemoveOpen",
  };
  return kNames[static_cast<size_t>(call)];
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

namespace {

// One directory of a fake tree.
class FakeDirectory final : public platform::Directory {
 public:
  FakeDirectory(FakeDisk& disk, std::unique_ptr<platform::Directory> real)
      : Directory(real->ShownDir()), disk_(disk), real_(std::move(real)) {}

  std::expected<std::unique_ptr<Directory>, Error> OpenBeneath(
      std::string_view rel, const std::string& shown) const override {
    if (auto fault = disk_.Before(Call::kOpenBeneath, std::string(rel))) {
      return std::unexpected(*fault);
    }
    auto sub = real_->OpenBeneath(rel, shown);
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
    return real_->OpenFile(name, access, purpose);
  }

  std::expected<FileStatus, Error> EntryStatus(const std::string& name) const override {
    if (auto fault = disk_.Before(Call::kEntryStatus, name)) {
      return std::unexpected(*fault);
    }
    return real_->EntryStatus(name);
  }

  std::expected<bool, Error> HasCaseTwin(const std::string& name) const override {
    if (auto fault = disk_.Before(Call::kHasCaseTwin, name)) {
      return std::unexpected(*fault);
    }
    return real_->HasCaseTwin(name);
  }

  Step RenameNoReplace(const std::string& from, const std::string& to) const override {
    return step(Call::kRenameNoReplace, from, disk_.personality().renameNoReplace,
                [&] { return real_->RenameNoReplace(from, to); });
  }

  Step Exchange(const std::string& a, const std::string& b) const override {
    return step(Call::kExchange, a, disk_.personality().exchange,
                [&] { return real_->Exchange(a, b); });
  }

  Step Rename(const std::string& from, const std::string& to) const override {
    return step(Call::kRename, from, disk_.personality().rename,
                [&] { return real_->Rename(from, to); });
  }

  Step Link(const std::string& from, const std::string& to) const override {
    return step(Call::kLink, from, disk_.personality().hardLinks, [&]() -> Step {
      auto st = real_->EntryStatus(from);
      if (st && atLimit(*st)) {
        return std::unexpected(
            platform::OsError("link " + Shown(from) + " " + Shown(to), TooManyLinksCode()));
      }
      return real_->Link(from, to);
    });
  }

  Step LinkFile(const File& file, const std::string& name) const override {
    return step(Call::kLinkFile, name, disk_.personality().hardLinks, [&]() -> Step {
      auto st = file.Status();
      if (st && atLimit(*st)) {
        return std::unexpected(
            platform::OsError("link " + file.Path() + " " + Shown(name), TooManyLinksCode()));
      }
      return real_->LinkFile(file, name);
    });
  }

  Step CopyNew(const File& source, const std::string& name) const override {
    return step(Call::kCopyNew, name, disk_.personality().copyNew,
                [&] { return real_->CopyNew(source, name); });
  }

  Step Remove(const std::string& name) const override {
    return step(Call::kRemove, name, true, [&] { return real_->Remove(name); });
  }

  Step RemoveOpen(const File& file) const override {
    return step(Call::kRemoveOpen, file.Path(), disk_.personality().removeOpen,
                [&] { return real_->RemoveOpen(file); });
  }

 private:
  // The call `call` on `name`: its fault, kUnsupported where the personality
  // lacks the step, or what the real directory answers.
  template <typename Fn>
  Step step(Call call, const std::string& name, bool supported, Fn real) const {
    if (auto fault = disk_.Before(call, name)) {
      return std::unexpected(*fault);
    }
    if (!supported) {
      return Done::kUnsupported;
    }
    return real();
  }

  bool atLimit(const FileStatus& st) const {
    const int64_t limit = disk_.personality().linkLimit;
    return limit > 0 && st.Links >= limit;
  }

  FakeDisk& disk_;
  std::unique_ptr<platform::Directory> real_;
};

}  // namespace

std::unique_ptr<platform::Directory> FakeDisk::Open(const std::string& path,
                                                    platform::DirHandle::Lookup lookup) {
  auto real = platform::DirHandle::Open(path, lookup);
  if (!real) {
    return nullptr;
  }
  return std::make_unique<FakeDirectory>(*this, std::move(*real));
}

}  // namespace testutil
