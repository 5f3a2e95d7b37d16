#include "cli/answer.h"

#include <string>

#include "platform/text/utf8.h"

namespace cli {

namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the UTF-8 sequence that `lead` starts, 0 when it starts none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    return 3;
  }
  return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

}  // namespace

bool Answer::take(char32_t c) {
  const bool space = isSpace(c);
  if (c == '\n') {
    state_ = state_ == State::kY || state_ == State::kTrail ? State::kYes : State::kNo;
  } else if (state_ == State::kLead && (c == 'y' || c == 'Y')) {
    // No other character lower-cases to "y", so only the two ASCII forms count.
    state_ = State::kY;
  } else if (!space) {
    state_ = State::kNo;
  } else if (state_ == State::kY) {
    state_ = State::kTrail;
  }
  return state_ != State::kNo && state_ != State::kYes;
}

bool Answer::Feed(std::string_view bytes) {
  for (char b : bytes) {
    if (state_ == State::kNo || state_ == State::kYes) {
      return false;
    }
    if (++seen_ > kMaxAnswerBytes) {
      state_ = State::kNo;
      return false;
    }
    pending_[pending_len_++] = b;
    const size_t need = sequenceLength(static_cast<unsigned char>(pending_[0]));
    if (need != 0 && pending_len_ < need) {
      continue;
    }
    char32_t c = 0;
    const size_t n = platform::DecodeUtf8(std::string_view(pending_, pending_len_), c);
    pending_len_ = 0;
    if (n == 0 || !take(c)) {
      state_ = n == 0 ? State::kNo : state_;
      return false;
    }
  }
  return state_ != State::kNo && state_ != State::kYes;
}

bool Answer::Yes() const {
  // A character cut short by the end of the input is not white space.
  return state_ == State::kYes ||
         (pending_len_ == 0 && (state_ == State::kY || state_ == State::kTrail));
}

bool IsYes(std::string_view line) {
  Answer a;
  (void)a.Feed(line);
  return a.Yes();
}

bool ReadAnswer(platform::Reader& in) {
  // The whole line, even once a refusal is plain: answers piped to several
  // runs stay in step only if each run takes exactly its own line. One byte
  // past the bound is enough to refuse an overlong line; endless input is
  // not read on.
  return IsYes(platform::ReadLine(in, kMaxAnswerBytes + 1));
}

}  // namespace cli
