// What a walk is given: what SOURCE and TARGET name, as the run worked them out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "xcopy/sys/unique_fd.h"

namespace xcopy {

// What SOURCE names: a folder, one file, or a pattern in a folder.
struct source_argument {
  enum class kind : std::uint8_t {
    directory,  // its contents are copied
    file,       // this one file (or, with /b, this one link)
    pattern,    // the files whose names match, in the folder (and, with /s, below it)
  };
  kind what = kind::directory;
  // The folder to open and walk: SOURCE itself, or the folder part of a file or pattern.
  std::string folder;
  // For a file, its name in `folder`; for a pattern, the pattern.
  std::string name;
  // What the output lines start with: SOURCE as given for a folder, and the
  // folder part as written for a file or pattern ("" for one in the current folder).
  std::string shown_base;
};

// What TARGET names: the folder the copies go into, or one file.
struct target_argument {
  // The folder the copies go into: TARGET, or TARGET's folder when TARGET names a file.
  std::string folder;
  // Open when the folder exists; otherwise the walk creates it when first needed.
  unique_fd folder_fd;
  // When TARGET names a file: its name in `folder`; empty otherwise.
  std::string file_name;
};

// Where a walk starts and where its copies go.
struct walk_plan {
  // The folder walked (`source.folder`), open.
  unique_fd source_directory;
  source_argument source;
  // Its folder is created (with its missing parents, mode `new_directory_mode`)
  // when first needed.
  target_argument target;
  mode_t new_directory_mode = 0755;

  // The single file to copy (SOURCE named a file), else empty.
  std::string_view only_name() const {
    return source.what == source_argument::kind::file ? source.name : std::string_view();
  }
  // The pattern the files' names must match (SOURCE ended in one), else empty.
  std::string_view pattern() const {
    return source.what == source_argument::kind::pattern ? source.name : std::string_view();
  }
};

}  // namespace xcopy
