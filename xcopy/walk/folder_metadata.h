// /o, /x for folders: a folder the run created gets its source's owner, ACLs
// and attributes once everything inside it is done, like its bits and times.
#pragma once

#include <string_view>

#include "xcopy/cli/options.h"
#include "xcopy/output/report.h"
#include "xcopy/walk/folder_state.h"

namespace xcopy {

// Gives the finished folder `f` (at `relative` below the target) what `keep`
// asks for, after its permission bits and before its times; reports failures.
void keep_folder_metadata(folder_state& f, std::string_view relative, ownership keep,
                          reporter& report);

}  // namespace xcopy
