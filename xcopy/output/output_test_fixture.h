// What the output tests share: a piece of a run played in a child process of
// its own, with standard input given and standard output and error caught.
// The layer writes to the real descriptors 0, 1 and 2, and the run's exit code
// is one value per process that only ever rises, so each case needs a fresh
// process to show what it alone adds up to.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "xcopy/output/console.h"

namespace xcopy::output_testing {

struct played {
  int code = -1;  // what the piece returned (0..255), or -1 when it did not exit
  std::string out;
  std::string err;
  // Standard output and error as one stream, when both went to one file.
  std::string both;
};

inline std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  return text;
}

// Runs `piece` in a child with `input` as standard input (a file, read from
// its start) and returns what it printed and its return value, which the child
// exits with after flushing the console. With `one_stream`, standard output and
// error go to one file, as `xcopy ... >log 2>&1` sends them.
inline played play(const std::function<int()>& piece, std::string_view input = "",
                   bool one_stream = false) {
  played result;
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (in == nullptr || out == nullptr || err == nullptr) {
    ADD_FAILURE() << "no temporary files";
    return result;
  }
  std::fwrite(input.data(), 1, input.size(), in);
  std::fflush(in);
  std::rewind(in);
  // What this process has buffered must not be written a second time by the child.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::fileno(in), STDIN_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(one_stream ? out : err), STDERR_FILENO);
    const int code = piece();
    console::flush();
    ::_exit(code);
  }
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  (one_stream ? result.both : result.out) = contents(out);
  result.err = one_stream ? "" : contents(err);
  if (!waited) {
    ADD_FAILURE() << "could not run the piece in a child process";
  } else if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the child ended with status " << status << "; its standard error:\n"
                  << (one_stream ? result.both : result.err);
  }
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return result;
}

}  // namespace xcopy::output_testing
