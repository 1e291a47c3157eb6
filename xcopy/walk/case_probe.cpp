// Asking the target file system itself whether two spellings are one name:
// FAT, exFAT, NTFS and Linux's casefold folders each fold case their own way,
// so the copier never folds case itself to decide.
#include "xcopy/walk/case_probe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "xcopy/copy/temp_files.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace xcopy {
namespace {

// The file systems whose folders fold case one by one (chattr +F).
constexpr long ext4_magic = 0xEF53;
constexpr long f2fs_magic = 0xF2F52010;
constexpr long tmpfs_magic = 0x01021994;
constexpr long fuse_magic = 0x65735546;

bool has_ascii_letter(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// 1 when `directory` finds `name` under `other` (its case swapped), 0 when it
// does not, -1 when the lookup failed otherwise.
int found_under(int directory, std::string_view other) {
  struct stat st {};
  const std::string spelled(other);
  if (sys::fstatat(directory, spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return 1;
  }
  return errno == ENOENT ? 0 : -1;
}

// Reads only: a name the folder already holds, looked up with its case
// swapped, when that spelling is not a name of its own there.
int probe_by_listing(int directory, const directory_listing& listing) {
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const std::string_view name = listing.name(listing.at(i));
    // A leftover temporary file is about to be removed: not one to ask about.
    if (!has_ascii_letter(name) || temp_files::is_temp_name(name)) {
      continue;
    }
    const std::string other = case_probe::swapped_case(name);
    if (!listing.contains(other)) {
      return found_under(directory, other);
    }
  }
  return -1;
}

// Makes a temporary file and looks it up with its case swapped.
int probe_by_writing(int directory) {
  struct stat st {};
  if (::fstat(directory, &st) != 0) {
    return -1;
  }
  temp_files::name name{};
  temp_files::slot& record = temp_files::slot_at(0);
  unique_fd probe(temp_files::create_probe(directory, name, record));
  if (!probe) {
    return -1;
  }
  probe.reset();
  const int answer = found_under(directory, case_probe::swapped_case(name.data()));
  temp_files::remove_probe(directory, name, record, st);
  return answer;
}

// 1 when a temporary file renamed in `directory` keeps the time set on it,
// 0 when it does not, -1 when that could not be found out.
int renamed_file_keeps_time(int directory) {
  struct stat st {};
  if (::fstat(directory, &st) != 0) {
    return -1;
  }
  temp_files::name first{};
  temp_files::slot& record = temp_files::slot_at(0);
  unique_fd probe(temp_files::create_probe(directory, first, record));
  if (!probe) {
    return -1;
  }
  // A whole even second, which every file system's times can hold.
  const struct timespec set {
    1'000'000'000, 0
  };
  const struct timespec times[2] = {set, set};
  const bool timed = sys::futimens(probe.get(), times) == 0;
  probe.reset();
  temp_files::name second = temp_files::new_name();
  record.begin_create(directory, second);
  const bool renamed =
      timed && sys::renameat(directory, first.data(), directory, second.data()) == 0;
  record.end_create();
  struct stat got {};
  const bool looked =
      renamed && sys::fstatat(directory, second.data(), &got, AT_SYMLINK_NOFOLLOW) == 0;
  ::unlinkat(directory, first.data(), 0);
  temp_files::remove_probe(directory, second, record, st);
  if (!looked) {
    return -1;
  }
  return got.st_mtim.tv_sec == set.tv_sec ? 1 : 0;
}

}  // namespace

bool case_probe::same_folder(int one, int other) {
  struct stat st {};
  if (::fstat(one, &st) != 0) {
    return false;
  }
  temp_files::name name{};
  temp_files::slot& record = temp_files::slot_at(0);
  unique_fd probe(temp_files::create_probe(one, name, record));
  if (!probe) {
    return false;
  }
  probe.reset();
  struct stat found {};
  const bool same = sys::fstatat(other, name.data(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  temp_files::remove_probe(one, name, record, st);
  return same;
}

bool case_probe::time_lost_on_rename(int directory, const struct stat& st, bool may_write) {
  device& d = device_of(directory, st.st_dev);
  if (!d.fuse) {
    return false;
  }
  if (d.renamed_keeps_time < 0 && may_write) {
    const int answer = renamed_file_keeps_time(directory);
    if (answer >= 0) {
      d.renamed_keeps_time = static_cast<std::int8_t>(answer);
    }
  }
  return d.renamed_keeps_time == 0;
}

std::string case_probe::swapped_case(std::string_view name) {
  std::string other(name);
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return other;
}

case_probe::device& case_probe::device_of(int directory, dev_t id) {
  for (device& d : devices_) {
    if (d.id == id) {
      return d;
    }
  }
  struct statfs fs {};
  const bool known = ::fstatfs(directory, &fs) == 0;
  const bool per_folder =
      known && (fs.f_type == ext4_magic || fs.f_type == f2fs_magic || fs.f_type == tmpfs_magic);
  devices_.push_back({id, per_folder, -1, known && fs.f_type == fuse_magic, -1});
  return devices_.back();
}

bool case_probe::folds_per_folder(dev_t id) const {
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const device& d) { return d.id == id && d.per_folder; });
}

bool case_probe::insensitive(int directory, const struct stat& st, const directory_listing* listing,
                             bool may_write) {
  device& d = device_of(directory, st.st_dev);
  if (d.per_folder) {
    int flags = 0;
    return ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  }
  if (d.answer < 0) {
    int answer = listing != nullptr ? probe_by_listing(directory, *listing) : -1;
    if (answer < 0 && may_write) {
      answer = probe_by_writing(directory);
    }
    if (answer < 0) {
      return false;
    }
    d.answer = static_cast<std::int8_t>(answer);
  }
  return d.answer == 1;
}

}  // namespace xcopy
