// Lexical path cleaning and the directory of a path: the result obeys the
// cleaning rules, cleaning is idempotent, and both match a reference that
// applies the rules one element at a time.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "platform/text/path.h"

namespace {

constexpr char kSeparator = '/';

// The cleaning rules, applied to a list of elements: repeated separators and
// "." vanish, ".." removes the element before it (at the root it vanishes;
// at the start of a relative path it stays), no separator trails, and an
// empty result is ".".
std::string referenceClean(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == kSeparator;
  std::vector<std::string> kept;
  std::string elem;
  auto flush = [&] {
    if (elem.empty() || elem == ".") {
    } else if (elem != "..") {
      kept.push_back(elem);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(elem);
    }
    elem.clear();
  };
  for (char c : path) {
    if (c == kSeparator) {
      flush();
    } else {
      elem += c;
    }
  }
  flush();
  std::string out = rooted ? std::string(1, kSeparator) : std::string();
  for (size_t i = 0; i < kept.size(); ++i) {
    out += (i > 0 ? std::string(1, kSeparator) : std::string()) + kept[i];
  }
  return out.empty() ? "." : out;
}

// What a clean path looks like.
void checkCleanShape(const std::string& c, std::string_view input) {
  FUZZ_CHECK(!c.empty(), input);
  const bool rooted = c[0] == kSeparator;
  FUZZ_CHECK(rooted == (!input.empty() && input[0] == kSeparator), input);
  FUZZ_CHECK(c.size() == 1 || c.back() != kSeparator, c);
  bool leading = true;  // still among the ".." elements a relative path starts with
  size_t start = rooted ? 1 : 0;
  while (start <= c.size() && !(rooted && c.size() == 1)) {
    size_t end = c.find(kSeparator, start);
    if (end == std::string::npos) {
      end = c.size();
    }
    const std::string_view elem = std::string_view(c).substr(start, end - start);
    FUZZ_CHECK(!elem.empty(), c);
    FUZZ_CHECK(elem != "." || c == ".", c);
    if (elem == "..") {
      FUZZ_CHECK(!rooted && leading, c);
    } else {
      leading = false;
    }
    start = end + 1;
  }
}

// The Windows rules have volume names that the reference does not model;
// for them the harness checks the properties alone: idempotence, only "\"
// as separator, a clean directory, and a plain last name joined back onto
// its directory gives the path.
void checkWindows(std::string_view input) {
  constexpr auto kWin = platform::PathStyle::kWindows;
  const std::string c = platform::Clean(input, kWin);
  FUZZ_CHECK(!c.empty(), input);
  FUZZ_CHECK(platform::Clean(c, kWin) == c, c);
  FUZZ_CHECK(c.find('/') == std::string::npos, c);
  const std::string dir = platform::Dir(input, kWin);
  FUZZ_CHECK(platform::Clean(dir, kWin) == dir, dir);
  const size_t volume = platform::VolumeName(c, kWin).size();
  const size_t last = c.rfind('\\');
  const size_t start = last == std::string::npos || last < volume ? volume : last + 1;
  const std::string base = c.substr(start);
  if (!base.empty() && base != "." && base != ".." && base.find(':') == std::string::npos) {
    FUZZ_CHECK(platform::Join(platform::Dir(c, kWin), base, kWin) == c, c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr auto kPosix = platform::PathStyle::kPosix;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string c = platform::Clean(input, kPosix);
  FUZZ_CHECK(c == referenceClean(input), input);
  FUZZ_CHECK(platform::Clean(c, kPosix) == c, c);
  checkCleanShape(c, input);

  // The directory: everything before the last separator, cleaned.
  const std::string dir = platform::Dir(input, kPosix);
  const size_t cut = input.rfind(kSeparator);
  FUZZ_CHECK(
      dir == (cut == std::string_view::npos ? "." : referenceClean(input.substr(0, cut + 1))),
      input);
  FUZZ_CHECK(platform::Clean(dir, kPosix) == dir, dir);

  // A clean path that ends in a plain name is its directory joined with it.
  const size_t last = c.rfind(kSeparator);
  const std::string base = last == std::string::npos ? c : c.substr(last + 1);
  if (!base.empty() && base != "." && base != "..") {
    FUZZ_CHECK(platform::Join(platform::Dir(c, kPosix), base, kPosix) == c, c);
  }
  checkWindows(input);
  return 0;
}
