// Answers from standard input, one line per question, read without a buffer.
#include "xcopy/output/answer_input.h"

#include <unistd.h>

#include <cerrno>

namespace xcopy::answer_input {
namespace {

// Only the first letter of an answer counts; the rest of a very long line (a
// stray binary file as input) is read past but not kept.
constexpr std::size_t kept_bytes = 4096;

// Reads one byte, retrying after signals that did not end the process.
ssize_t read_byte(char& c) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

}  // namespace

std::optional<std::string> read_line() {
  std::string line;
  bool read_any = false;
  for (;;) {
    char c = 0;
    if (read_byte(c) <= 0) {
      // The end of the input with nothing before it cannot answer a question.
      if (!read_any) {
        return std::nullopt;
      }
      break;
    }
    read_any = true;
    if (c == '\n') {
      break;
    }
    if (line.size() < kept_bytes) {
      line += c;
    }
  }
  if (line.ends_with('\r')) {
    line.pop_back();
  }
  return line;
}

}  // namespace xcopy::answer_input
