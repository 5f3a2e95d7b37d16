#include "test_util.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/path.h"

namespace testutil {

namespace fs = std::filesystem;

fs::path U8(std::string_view path) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

bool RemoveFile(const std::string& path) {
  std::error_code ec;
  return fs::remove(U8(path), ec) && !ec;
}

std::string TempDir::Write(std::string_view rel, std::string_view content) const {
  std::string p = Sub(rel);
  std::error_code ec;
  fs::create_directories(U8(p).parent_path(), ec);
  std::ofstream f(U8(p), std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::Mkdir(std::string_view rel) const {
  std::string p = Sub(rel);
  std::error_code ec;
  fs::create_directories(U8(p), ec);
  return p;
}

std::string Native(std::string s) {
  for (char& c : s) {
    if (c == '/') {
      c = platform::kSeparator;
    }
  }
  return s;
}

std::vector<std::string> Native(std::vector<std::string> v) {
  for (std::string& s : v) {
    s = Native(std::move(s));
  }
  return v;
}

bool CaseSensitive(const TempDir& dir) {
  const std::string upper = dir.Write("CASE-PROBE", "x");
  std::error_code ec;
  const bool sensitive = !fs::exists(U8(dir.Sub("case-probe")), ec);
  fs::remove(U8(upper), ec);
  return sensitive;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(U8(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string CaptureWriter::Text() const {
  std::string all;
  for (const auto& w : writes) {
    all += w;
  }
  return all;
}

platform::Status FailingWriter::Write(std::string_view data) {
  ++attempts;
  if (ok_writes_ > 0) {
    --ok_writes_;
    writes.emplace_back(data);
    return platform::Ok();
  }
  return std::unexpected(platform::Error("write test: failed"));
}

std::expected<size_t, platform::Error> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace testutil
