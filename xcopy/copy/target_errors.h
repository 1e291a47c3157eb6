// Why a target folder cannot be made, in the words that are true.
#pragma once

#include <string>

namespace xcopy {

// The errno to report for a target folder `path` whose lookup or opening
// failed with `error`. ENOTDIR there means either that `path` itself is a file
// (reported as EEXIST: something of another kind is in the way) or that a
// folder above it is one (ENOTDIR, as it is). Any other error is kept.
int folder_failure_reason(const std::string& path, int error);

}  // namespace xcopy
