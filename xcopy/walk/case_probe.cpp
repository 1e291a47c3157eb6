// Asking the target file system itself whether two spellings are one name:
// FAT, exFAT, NTFS and Linux's casefold folders each fold case their own way,
// so the copier never folds case itself to decide.
#include "xcopy/walk/case_probe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "xcopy/copy/temp_files.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace xcopy {
namespace {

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

void case_probe::learn_rename(int directory, target_filesystems::filesystem& fs) {
  if (!fs.fuse || fs.renamed_keeps_time.load(std::memory_order_relaxed) >= 0) {
    return;
  }
  if (const int answer = renamed_file_keeps_time(directory); answer >= 0) {
    fs.renamed_keeps_time.store(static_cast<std::int8_t>(answer), std::memory_order_relaxed);
  }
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

bool case_probe::insensitive(int directory, target_filesystems::filesystem& fs,
                             const directory_listing* listing) {
  if (fs.folds_per_folder) {
    int flags = 0;
    return ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  }
  std::int8_t known = fs.folds_case.load(std::memory_order_relaxed);
  if (known < 0) {
    int answer = listing != nullptr ? probe_by_listing(directory, *listing) : -1;
    if (answer < 0) {
      answer = probe_by_writing(directory);
    }
    if (answer < 0) {
      return false;
    }
    known = static_cast<std::int8_t>(answer);
    fs.folds_case.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

}  // namespace xcopy
