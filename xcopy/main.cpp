// The xcopy stand-in: reads the command line, then runs the copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "xcopy/cli/command_line.h"
#include "xcopy/cli/exit_code.h"
#include "xcopy/cli/help_text.h"
#include "xcopy/run/run.h"
#include "xcopy/sys/paths.h"

namespace {

// A standard stream that the caller closed (`xcopy ... <&-`) would be handed to
// the first file the copy opens: answers would be read from a source file, and
// output lines written into a copy. /dev/null takes its place: a closed input is
// then an input that has ended, and the questions get no answer.
void fill_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor, so this one.
      if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
        std::_Exit(xcopy::exit_failed);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_closed_standard_streams();
  const xcopy::parsed_command_line parsed = xcopy::parse_command_line(argc, argv);
  switch (parsed.result) {
    case xcopy::parsed_command_line::outcome::help:
      std::fputs(xcopy::help_text(), stdout);
      return xcopy::exit_ok;
    case xcopy::parsed_command_line::outcome::error:
      // The message may quote a word of the command line: its control bytes
      // are shown as \xHH so that the message stays one line.
      std::fprintf(stderr, "%s\n", xcopy::printable(parsed.message).c_str());
      return xcopy::exit_failed;
    case xcopy::parsed_command_line::outcome::run:
      break;
  }
  return xcopy::run(parsed.opts);
}
