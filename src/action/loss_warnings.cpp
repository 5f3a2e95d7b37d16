#include "action/loss_warnings.h"

namespace action {
namespace {

// "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += i + 1 == names.size() ? " and " : ", ";
    }
    out += names[i];
  }
  return out;
}

// What one duplicate lost: "named streams X and Y, and its read-only
// attribute, which KEPT does not hold".
std::string warningFor(const std::string& dup, const Losses& lost) {
  const std::string& kept = lost.Kept;
  std::vector<std::string> what;
  if (!lost.Streams.empty()) {
    what.push_back((lost.Streams.size() == 1 ? "named stream " : "named streams ") +
                   listed(lost.Streams));
  }
  if (lost.ReadOnly) {
    what.emplace_back("its read-only attribute");
  }
  std::string line = dup + ": ";
  if (!what.empty()) {
    // The streams' list has its own "and".
    line += "lost " + what.front() + (what.size() > 1 ? ", and " + what.back() : "") + ", which " +
            kept + " does not hold";
  }
  if (lost.Writable) {
    line += std::string(what.empty() ? "" : "; ") + "now read-only, as " + kept + " is";
  }
  if (!lost.Unread.empty()) {
    line += std::string(what.empty() && !lost.Writable ? "" : "; ") +
            "what else it held could not be read: " + lost.Unread;
  }
  return line;
}

}  // namespace

std::vector<std::string> LossWarnings(const std::vector<Outcome>& outcomes) {
  std::vector<std::string> warnings;
  for (const Outcome& o : outcomes) {
    // A duplicate that stayed as the next kept file lost nothing.
    if (!o.Err && !o.Stayed && o.Lost.Any()) {
      warnings.push_back(warningFor(o.Path, o.Lost));
    }
  }
  return warnings;
}

}  // namespace action
