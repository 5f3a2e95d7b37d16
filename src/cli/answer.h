#pragma once

#include <cstddef>
#include <string_view>

#include "platform/io/reader.h"

namespace cli {

// The most bytes of an answer line that are read: a longer line is refused.
inline constexpr size_t kMaxAnswerBytes = 4096;

// Decides the confirmation answer as its bytes arrive, in constant memory:
// yes when the line, lower-cased and stripped of the white space around it
// (ASCII and Unicode), is exactly "y"; no as soon as anything else is seen.
class Answer {
 public:
  // Takes the next bytes of the line; false once the answer is decided (a
  // refusal, or the end of the line), after which further bytes are ignored.
  bool Feed(std::string_view bytes);
  // The answer once the line has ended (or the input has).
  bool Yes() const;

 private:
  enum class State {
    kLead,   // only white space so far
    kY,      // the y, just now
    kTrail,  // white space after the y
    kNo,     // decided: refused
    kYes,    // decided: the line ended after the y
  };

  bool take(char32_t c);

  State state_ = State::kLead;
  char pending_[4] = {};  // a character whose bytes are still arriving
  size_t pending_len_ = 0;
  size_t seen_ = 0;
};

// Whether the answer line `line` proceeds (see Answer).
bool IsYes(std::string_view line);

// Reads the answer line from `in` up to and including its line feed (or the
// end of the input), and tells whether it proceeds. Nothing after the line
// is consumed, so whatever reads `in` next starts at the next line. A line
// longer than kMaxAnswerBytes is refused once kMaxAnswerBytes + 1 bytes of it
// are read; the rest of it stays unread.
bool ReadAnswer(platform::Reader& in);

}  // namespace cli
