// What SOURCE names: a folder, one file, or a pattern in a folder.
#pragma once

#include <cstdint>
#include <string>

#include "xcopy/cli/options.h"
#include "xcopy/walk/walk_plan.h"

namespace xcopy {

// Works out what `source` names. An existing path is taken as it is, even if
// it has * or ? in it; otherwise a * or ? in the last component makes it a
// pattern, whose folder must exist. Links are followed (the user named it),
// except that with /b a link to something that is not a folder is the file to
// copy. Returns 0, or the errno explaining why `source` names nothing usable
// (ENOENT for one that is not there).
int resolve_source(const std::string& source, symlinks links, source_argument& out);

}  // namespace xcopy
