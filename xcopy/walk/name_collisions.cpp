// Deciding, by a lookup in the target folder, whether a name the run is about
// to create is already taken under another spelling.
#include "xcopy/walk/name_collisions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/directory_listing.h"

namespace xcopy {

std::string spelling_in_use(int directory, const written_names& written, std::string_view name) {
  const std::string key = folding_key(name);
  for (const std::string& w : written.names) {
    if (w != name && folding_key(w) == key) {
      return w;
    }
  }
  directory_listing listing;
  unique_fd again(sys::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again || listing.read(again.get()) != 0) {
    return {};
  }
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const std::string_view n = listing.name(listing.at(i));
    if (n != name && folding_key(n) == key) {
      return std::string(n);
    }
  }
  return {};
}

std::string folding_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

name_check check_name(int directory, const written_names& written, const char* name,
                      presence there) {
  if (written.names.contains(name)) {
    // Written by this run from another source folder merged into this one.
    return {name_check::outcome::collides, name};
  }
  struct stat st {};
  if (sys::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno == ENOENT ? name_check::outcome::free : name_check::outcome::unknown, {}};
  }
  if (there != presence::absent) {
    // The folder had exactly this name before the run (or was not listed).
    return {name_check::outcome::same, {}};
  }
  return {name_check::outcome::collides, spelling_in_use(directory, written, name)};
}

}  // namespace xcopy
