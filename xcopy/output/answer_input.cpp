// Answers from standard input, one line per question, read without a buffer.
#include "xcopy/output/answer_input.h"
#include "xcopy/sys/system_calls.h"

#include <unistd.h>

#include <cerrno>

namespace xcopy::answer_input {
namespace {

// Only the first letter of an answer counts; the rest of a very long line (a
// stray binary file as input) is read past but not kept.
constexpr std::size_t kept_bytes = 4096;

}  // namespace

std::optional<std::string> read_line() {
  std::string line;
  bool read_any = false;
  for (;;) {
    char c = 0;
    if (sys::read(STDIN_FILENO, &c, 1) <= 0) {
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
