// The copier's help: what /? prints.
#pragma once

namespace xcopy {

// The text that /? prints: every switch, one line each.
const char* help_text();

}  // namespace xcopy
