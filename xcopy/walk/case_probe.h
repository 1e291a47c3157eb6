// Whether a target folder tells upper and lower case apart, decided once per
// target file system (and, where Linux can fold case per folder, once per folder).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xcopy/walk/directory_listing.h"

namespace xcopy {

class case_probe {
 public:
  // Whether the open target folder `directory` (`st` its fstat) treats names
  // that differ only in case as one entry. `listing` holds its names when they
  // were read (else null). With `may_write`, a temporary file may be made to
  // find out (under a temporary name, made and removed as copies are, and the
  // folder's times put back); without it, a folder that holds no name to
  // try counts as telling case apart, and the file system is asked again at
  // its next folder. Main thread only.
  bool insensitive(int directory, const struct stat& st, const directory_listing* listing,
                   bool may_write);

  // Whether folders of the file system with device `device` may fold case
  // one by one (ext4, f2fs and tmpfs with casefold): then each folder that was
  // not made by this run is asked for itself. Known after insensitive() met it.
  bool folds_per_folder(dev_t device) const;

  // Whether a file renamed in the open target folder `directory` (`st` its
  // fstat) gets the time of its rename instead of keeping its own (fusefat
  // does so). Asked, with a temporary file, of FUSE file systems only, once
  // each, and only `may_write`; false for any other.
  bool time_lost_on_rename(int directory, const struct stat& st, bool may_write);

  // Whether the open folders `one` and `other` are the same folder, as the
  // file system says: a temporary file made in `one` is looked up in `other`.
  // For a source folder merged into a folder of another spelling whose letters
  // differ beyond ASCII, to find the record of what the run wrote there.
  static bool same_folder(int one, int other);

  // `name` with the case of every ASCII letter swapped.
  static std::string swapped_case(std::string_view name);

 private:
  struct device {
    dev_t id;
    bool per_folder;                 // the answer is each folder's casefold flag
    std::int8_t answer;              // -1 not known yet, else 0 or 1
    bool fuse;                       // a FUSE driver, whose renames may lose a file's time
    std::int8_t renamed_keeps_time;  // -1 not known yet, else 0 or 1
  };
  device& device_of(int directory, dev_t id);
  std::vector<device> devices_;
};

}  // namespace xcopy
