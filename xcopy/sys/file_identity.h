// Telling whether two names lead to one file.
#pragma once

#include <sys/stat.h>

namespace xcopy {

// Whether `a` and `b` describe the same file: one inode of one device. Paths
// cannot tell this (links, bind mounts, hard links); only the inode can.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace xcopy
