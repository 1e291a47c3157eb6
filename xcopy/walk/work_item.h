// One entry of a run's output order: files to copy (consecutive files of one
// folder, worked by one thread one after another), a message the walk
// produced, or a folder to finish once everything before it is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xcopy/cli/exit_code.h"
#include "xcopy/cli/options.h"
#include "xcopy/output/report.h"
#include "xcopy/walk/file_job.h"
#include "xcopy/walk/folder_state.h"

namespace xcopy {

// A report the walk made, kept until everything before it has been reported.
struct walk_message {
  enum class kind : std::uint8_t {
    failed,           // reporter::failed(why, path)
    failed_because,   // reporter::failed_because(text, path, reason, code): a name collision
    skipped_special,  // reporter::skipped_special(path), path relative to SOURCE
    noted             // reporter::noted(text, path, reason): not an error
  };
  kind what = kind::failed;
  failure why;       // kind::failed
  std::string text;  // the words of a kind::failed_because or kind::noted
  std::string path;
  std::string reason;
  exit_code code = exit_ok;  // kind::failed_because
};

struct work_item {
  // The most files in one entry: enough that handing them on costs little per
  // file, few enough that the threads share a folder's files out.
  static constexpr std::size_t max_files = 32;

  enum class kind : std::uint8_t { files, message, finish };
  kind what = kind::files;
  // kind::files: jobs[0, file_count); the vector keeps its jobs for reuse.
  std::vector<file_job> jobs;
  std::size_t file_count = 0;
  walk_message message;                  // kind::message
  std::unique_ptr<folder_state> folder;  // kind::finish: the folder to finish
  // kind::files, set by the work: how many of its copies wait under their
  // temporary names for a flush before they may be renamed, and their bytes.
  std::size_t unflushed = 0;
  std::uint64_t unflushed_bytes = 0;

  // The next job of a kind::files entry, its inputs to be filled in.
  file_job& add_file() {
    if (file_count == jobs.size()) {
      jobs.emplace_back();
    }
    file_job& added = jobs[file_count++];
    added.relative.clear();
    added.copied = false;
    added.alongside = false;
    added.decided = false;
    added.verdict = {};
    added.result = {};
    added.pending = {};
    return added;
  }

  // Makes the entry reusable; strings keep their memory, a folder is closed.
  void reset() {
    file_count = 0;
    message.text.clear();
    message.path.clear();
    message.reason.clear();
    folder.reset();
    unflushed = 0;
    unflushed_bytes = 0;
  }
};

}  // namespace xcopy
