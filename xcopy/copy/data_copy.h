// Moving a file's bytes from one descriptor to another, and comparing them.
#pragma once

#include <sys/types.h>

#include <optional>

#include "xcopy/output/failure.h"

namespace xcopy {

struct data_result {
  std::optional<failure> failed;  // reading the source or writing the copy failed
  off_t bytes = 0;                // how many bytes were copied
  bool ok() const { return !failed; }
};

// The largest file FAT32 holds: 4 GiB less one byte.
inline constexpr off_t fat32_limit = 0xFFFF'FFFF;

// The failure of a copy that the target file system cannot hold for its size.
// Nothing of it is kept; like a full disk, the target cannot take the data: a
// write error.
failure too_large_for_target();

// Copies the file behind `in` (on the file system `source_device`) to the empty
// file `out`, both at offset 0, `size` bytes as the source's fstat gave it (a
// file that grows meanwhile is copied as it was; one that shrinks, up to its
// end). A size of 0 reads to the end, for files such as those in /proc whose
// size says nothing. The cheapest way that works is taken: the copy shares the
// source's blocks (FICLONERANGE) where the file system can, else the kernel
// copies (copy_file_range, then sendfile), else, and to tell a source failure
// from a target one, the bytes go through a buffer. A source with fewer bytes
// `allocated` than its size has holes, and the copy gets the same holes. A
// write refused because the file is too large for the target fails as
// too_large_for_target().
//
// `plan` may start the copy further on, where an earlier run stopped (both
// files then hold the same first `plan.from` bytes), and may keep a large copy
// out of the page cache.
struct data_plan {
  off_t from = 0;
  bool drop_cache = false;
};
data_result copy_data(int in, int out, off_t size, off_t allocated, dev_t source_device,
                      const data_plan& plan = {});

// Compares the first `size` bytes of both files (what copy_data copied) and
// checks that `copy` has exactly `size` bytes. A mismatch fails as copy_differs.
data_result compare_data(int original, int copy, off_t size);

}  // namespace xcopy
