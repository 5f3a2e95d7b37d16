#include "dedupe/grouping.h"

#include <algorithm>

#include "dedupe/temp_name.h"
#include "platform/fs/file_system.h"
#include "platform/text/path.h"

namespace dedupe {
namespace {

struct IdHash {
  size_t operator()(const platform::FileId& id) const {
    return std::hash<uint64_t>()(
        (id.Device * 0x9e3779b97f4a7c15ULL ^ id.IndexHigh) * 0x9e3779b97f4a7c15ULL ^ id.Index);
  }
};

struct IdEqual {
  bool operator()(const platform::FileId& a, const platform::FileId& b) const { return a == b; }
};

struct Ranked {
  FileInfo file;
  int64_t dirCount;
  // A temporary name left by an interrupted action: 1 for a record of the
  // name it stands for (RecordedName), 2 for a plain one; 0 for any other.
  int temp;
};

int64_t countOf(const DirCounts& dirCounts, std::string_view path) {
  auto it = dirCounts.find(parentKey(path));
  return it == dirCounts.end() ? 0 : it->second;
}

// std::string_view compares through char_traits<char>, which orders bytes as
// unsigned values, so "A" < "a" and a proper prefix sorts first.
bool pathLess(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

}  // namespace

DigestBuckets splitByDigest(const std::vector<std::string_view>& paths,
                            const std::vector<hasher::Done>& done) {
  DigestBuckets buckets;
  // Digest and place in `done` of every success: sorted, the files of one
  // digest lie together, in the order they finished.
  std::vector<std::pair<uint64_t, size_t>> order;
  order.reserve(done.size());
  for (size_t k = 0; k < done.size(); ++k) {
    if (done[k].Err) {
      buckets.warnings.push_back(failureWarning(paths[done[k].Index], *done[k].Err));
    } else {
      order.emplace_back(done[k].Hash, k);
    }
  }
  std::sort(order.begin(), order.end());
  for (size_t first = 0, end = 0; first < order.size(); first = end) {
    end = first + 1;
    while (end < order.size() && order[end].first == order[first].first) {
      ++end;
    }
    if (end - first < 2) {
      continue;
    }
    std::vector<Candidate>& list = buckets.grouped.emplace_back();
    list.reserve(end - first);
    for (size_t k = first; k < end; ++k) {
      const hasher::Done& d = done[order[k].second];
      list.push_back(Candidate{paths[d.Index], d.Status});
    }
  }
  return buckets;
}

std::string_view parentKey(std::string_view path) {
  const size_t nameAt = platform::NameStart(path);
  if (nameAt == 0) {
    return ".";
  }
  // The directory part without its last separator, unless that separator is
  // the root (of the file system or of a volume).
  if (nameAt - 1 <= platform::VolumeName(path).size()) {
    return path.substr(0, nameAt);
  }
  return path.substr(0, nameAt - 1);
}

Group buildGroup(int64_t size, std::vector<Candidate> statted, const DirCounts& dirCounts) {
  std::sort(statted.begin(), statted.end(),
            [](const Candidate& a, const Candidate& b) { return pathLess(a.path, b.path); });

  // Same-file is equality of known identities, so an index by identity finds
  // the one kept name a file could match without comparing against them all.
  std::vector<Ranked> files;
  files.reserve(statted.size());
  std::unordered_map<platform::FileId, size_t, IdHash, IdEqual> keptById;
  std::vector<const platform::FileStatus*> keptInfo;
  for (const Candidate& s : statted) {
    // A temporary name is never the one name kept for its file: it must stay
    // in the group, last, so that an action can remove it. A record ranks
    // before a plain one, so that where only temporary names hold a content
    // the record is kept, and given its name back.
    const bool temp = IsTempName(s.path);
    if (s.status.HasId && !temp) {
      auto [it, inserted] = keptById.try_emplace(s.status.Id, keptInfo.size());
      if (!inserted && platform::SameFile(*keptInfo[it->second], s.status)) {
        // A file ranks by the fullest directory among its names: an action
        // that linked some copies to the kept file and was then interrupted
        // leaves that file with names beside the copies not yet linked, and
        // its lowest name alone could rank it below them, splitting the group.
        Ranked& file = files[it->second];
        file.dirCount = std::max(file.dirCount, countOf(dirCounts, s.path));
        file.file.OtherNames.emplace_back(s.path);
        continue;
      }
    }
    keptInfo.push_back(&s.status);
    files.push_back(
        Ranked{FileInfo{std::string(s.path), size, s.status.ModTime, s.status.Id, s.status.HasId},
               countOf(dirCounts, s.path),
               !temp                          ? 0
               : RecordedName(s.path).empty() ? 2
                                              : 1});
  }

  std::sort(files.begin(), files.end(), [](const Ranked& a, const Ranked& b) {
    if (a.temp != b.temp) {
      return a.temp < b.temp;
    }
    if (a.dirCount != b.dirCount) {
      return a.dirCount > b.dirCount;
    }
    if (a.file.ModTime == b.file.ModTime) {
      return pathLess(a.file.Path, b.file.Path);
    }
    return a.file.ModTime < b.file.ModTime;
  });

  Group group;
  group.Size = size;
  group.Files.reserve(files.size());
  for (Ranked& r : files) {
    group.Files.push_back(std::move(r.file));
  }
  return group;
}

}  // namespace dedupe
