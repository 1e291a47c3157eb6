// What TARGET names: the folder the copies go into, or one file.
#pragma once

#include <cstdint>
#include <string>

#include "xcopy/cli/options.h"
#include "xcopy/output/report.h"
#include "xcopy/run/source_argument.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/walk_plan.h"

namespace xcopy {

enum class target_outcome : std::uint8_t {
  ready,       // `out` is filled in
  failed,      // reported; the run copies nothing
  unanswered,  // the file-or-folder question could not be asked; reported
};

// Works out what TARGET is. An existing folder is the folder; an existing file
// is the file (unless SOURCE is a folder, which is an error). A TARGET that does
// not exist is a folder when SOURCE is a folder (its contents can go nowhere
// else), when TARGET ends in '/', or with /i; otherwise the user is asked.
target_outcome resolve_target(const options& opts, source_argument::kind source, reporter& report,
                              target_argument& out);

}  // namespace xcopy
