// Telling "the target cannot hold this name" from the errors that drivers
// return for it.
#pragma once

namespace xcopy {

// Whether creating or renaming to `name` in the open folder `directory` failed
// with `error` because the target file system cannot hold that name (a '?',
// ':' or newline on FAT, exFAT or NTFS, a reserved name such as CON on NTFS
// with Windows names). Drivers say so with EINVAL, or with ENOENT, EACCES or
// EPERM, which would otherwise send the user looking for a missing folder or
// a permission problem: those count only while the folder is there and
// writable and holds no entry of that name. Looks at the target only for
// those errors.
bool is_invalid_name(int error, int directory, const char* name);

}  // namespace xcopy
