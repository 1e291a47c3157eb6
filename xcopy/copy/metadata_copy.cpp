// Owner, group, ACLs and extended attributes of a copy (/o, /x).
#include "xcopy/copy/metadata_copy.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "xcopy/sys/system_calls.h"

namespace xcopy {
namespace {

constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";

// The kernel's form of an ACL attribute: a 4-byte version, then entries of a
// 2-byte tag, 2-byte permissions and a 4-byte id, all little-endian.
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;
constexpr unsigned acl_version = 2;
constexpr unsigned acl_user_obj = 0x01;
constexpr unsigned char acl_write = 0x02;

// Reads into `value` with `read(buffer, size)`, an fgetxattr or flistxattr:
// 0, or the errno value (ENODATA: there is no such attribute).
template <typename Read>
int read_grown(std::string& value, Read read) {
  if (value.capacity() < 256) {
    value.reserve(256);
  }
  value.resize(value.capacity());
  for (;;) {
    const ssize_t length = sys::restarting([&] { return read(value.data(), value.size()); });
    if (length >= 0) {
      value.resize(static_cast<std::size_t>(length));
      return 0;
    }
    if (errno != ERANGE) {
      return errno;
    }
    // It grew since it was measured, or the buffer was short: ask its size.
    const ssize_t needed = sys::restarting([&] { return read(nullptr, 0); });
    if (needed < 0) {
      return errno;
    }
    value.resize(static_cast<std::size_t>(needed) + 64);
  }
}

int read_attribute(int fd, const char* name, std::string& value) {
  return read_grown(
      value, [&](char* buffer, std::size_t size) { return ::fgetxattr(fd, name, buffer, size); });
}

int set_attribute(int fd, const char* name, const std::string& value) {
  return sys::restarting([&] { return ::fsetxattr(fd, name, value.data(), value.size(), 0); }) == 0
             ? 0
             : errno;
}

void note_dropped(metadata_result& result, std::string_view name, int error) {
  if (result.dropped.empty()) {
    result.dropped = name;
    result.dropped_error = error;
  }
}

bool fail(metadata_result& result, const failure& why) {
  result.failed = why;
  return false;
}

// The failure of the owner and group.
failure owner_failure(int error) {
  return {problem::owner_not_kept, side::target, error, exit_failed};
}

// The failure of setting an attribute on the copy.
failure target_failure(const metadata_request& request, int error) {
  return write_failure(
      error, request.folder ? problem::unable_to_set_attributes : problem::unable_to_write);
}

// Gives the copy the source's ACL `name`, or none when the source has none.
bool copy_acl(const metadata_request& request, const char* name, metadata_result& result,
              std::string& value) {
  const bool access = std::strcmp(name, access_acl) == 0;
  int error = read_attribute(request.source, name, value);
  if (error == ENOTSUP) {
    error = ENODATA;  // a source filesystem without ACLs: the bits say it all
  }
  if (error != 0 && error != ENODATA) {
    return fail(result, read_failure(error));
  }
  if (error == 0) {
    if (access && request.permissions == permission_bits::add_owner_write) {
      add_owner_write_to_acl(value);
    }
    // Setting the access ACL also sets the permission bits from it.
    error = set_attribute(request.target, name, value);
    if (error == 0) {
      return true;
    }
    if (!target_cannot_hold(error)) {
      return fail(result, target_failure(request, error));
    }
    note_dropped(result, name, error);
  }
  // The copy may have an ACL that the source lacks, given by the default ACL
  // of the folder it was made in; that ACL would grant what the source does not.
  // Removing one that is not there succeeds, so look first: most copies have none.
  if (sys::restarting([&] { return ::fgetxattr(request.target, name, nullptr, 0); }) < 0) {
    error = errno;
    return error == ENODATA || error == ENOTSUP ? true
                                                : fail(result, target_failure(request, error));
  }
  if (sys::restarting([&] { return ::fremovexattr(request.target, name); }) != 0 &&
      errno != ENODATA) {
    return fail(result, target_failure(request, errno));
  }
  // A default ACL also narrowed the bits the copy was made with.
  if (access && sys::fchmod(request.target, request.mode) != 0) {
    return fail(result, target_failure(request, errno));
  }
  return true;
}

// Copies every extended attribute of a source onto its copy but the ACLs,
// which copy_acl() does. `list` and `get` read the source's names and values
// (through a descriptor, or a path for a link), `set` writes one onto the copy
// and returns 0 or the errno; `lend_write` is asked, once a write was refused,
// whether the copy's write permission was lent for a second try. A failure on
// the copy is that of writing the file, or, for a folder, of its attributes.
template <typename List, typename Get, typename Set, typename LendWrite>
void copy_attributes(bool folder, metadata_result& result, std::string& value, List list, Get get,
                     Set set, LendWrite lend_write) {
  thread_local std::string names;
  int error = read_grown(names, list);
  if (error == ENOTSUP) {
    return;
  }
  if (error != 0) {
    fail(result, read_failure(error));
    return;
  }
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    if (std::strcmp(name, access_acl) == 0 || std::strcmp(name, default_acl) == 0) {
      continue;
    }
    error =
        read_grown(value, [&](char* buffer, std::size_t size) { return get(name, buffer, size); });
    if (error == ENODATA) {
      continue;  // removed since the names were read
    }
    if (error != 0) {
      if (target_cannot_hold(error)) {
        note_dropped(result, name, error);  // one this process may not read
        continue;
      }
      fail(result, read_failure(error));
      break;
    }
    error = set(name, value);
    if (error == EACCES && lend_write()) {
      error = set(name, value);
    }
    if (error != 0) {
      if (!target_cannot_hold(error)) {
        fail(result, write_failure(error, folder ? problem::unable_to_set_attributes
                                                 : problem::unable_to_write));
        break;
      }
      // Also the kernel keeping user.* attributes off links: EPERM.
      note_dropped(result, name, error);
    }
  }
}

// The attributes of a file or folder, through its descriptors.
void copy_other_attributes(const metadata_request& request, metadata_result& result,
                           std::string& value) {
  // Without root, user.* attributes need the write permission, which /k may
  // have left out: it is lent for the time the attributes take.
  bool widened = false;
  copy_attributes(
      request.folder, result, value,
      [&](char* buffer, std::size_t size) { return ::flistxattr(request.source, buffer, size); },
      [&](const char* name, char* buffer, std::size_t size) {
        return ::fgetxattr(request.source, name, buffer, size);
      },
      [&](const char* name, const std::string& v) {
        return set_attribute(request.target, name, v);
      },
      [&] {
        if (widened || (request.mode & S_IWUSR) != 0 ||
            sys::fchmod(request.target, request.mode | S_IWUSR) != 0) {
          return false;
        }
        widened = true;
        return true;
      });
  if (widened && sys::fchmod(request.target, request.mode) != 0 && !result.failed) {
    fail(result, target_failure(request, errno));
  }
}

}  // namespace

metadata_result copy_metadata(const metadata_request& request) {
  metadata_result result;
  const struct stat& source = *request.source_stat;
  if (sys::restarting([&] { return ::fchown(request.target, source.st_uid, source.st_gid); }) !=
      0) {
    fail(result, owner_failure(errno));
    return result;
  }
  thread_local std::string value;
  if (!copy_acl(request, access_acl, result, value)) {
    return result;
  }
  if (request.folder && !copy_acl(request, default_acl, result, value)) {
    return result;
  }
  if (request.keep == ownership::all_attributes) {
    copy_other_attributes(request, result, value);
  }
  return result;
}

std::optional<failure> copy_link_owner(int directory, const char* name, const struct stat& source) {
  if (sys::restarting([&] {
        return ::fchownat(directory, name, source.st_uid, source.st_gid, AT_SYMLINK_NOFOLLOW);
      }) != 0) {
    return owner_failure(errno);
  }
  return std::nullopt;
}

metadata_result copy_link_attributes(int source_directory, const char* source_name,
                                     int target_directory, const char* target_name) {
  // The l*xattr calls take a path and never follow its last component; the
  // folders' descriptors make the path, so no folder is looked up by name again.
  const auto path_in = [](int directory, const char* name) {
    return "/proc/self/fd/" + std::to_string(directory) + "/" + name;
  };
  const std::string source = path_in(source_directory, source_name);
  const std::string target = path_in(target_directory, target_name);
  metadata_result result;
  thread_local std::string value;
  copy_attributes(
      false, result, value,
      [&](char* buffer, std::size_t size) { return ::llistxattr(source.c_str(), buffer, size); },
      [&](const char* name, char* buffer, std::size_t size) {
        return ::lgetxattr(source.c_str(), name, buffer, size);
      },
      [&](const char* name, const std::string& v) {
        return sys::restarting(
                   [&] { return ::lsetxattr(target.c_str(), name, v.data(), v.size(), 0); }) == 0
                   ? 0
                   : errno;
      },
      [] { return false; });  // a link has no permission bits to lend
  return result;
}

bool add_owner_write_to_acl(std::string& acl) {
  if (acl.size() < acl_header_size || (acl.size() - acl_header_size) % acl_entry_size != 0) {
    return false;
  }
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(acl[at]); };
  const unsigned version = byte(0) | byte(1) << 8U | byte(2) << 16U | byte(3) << 24U;
  if (version != acl_version) {
    return false;
  }
  for (std::size_t at = acl_header_size; at < acl.size(); at += acl_entry_size) {
    if ((byte(at) | byte(at + 1) << 8U) == acl_user_obj) {
      acl[at + 2] = static_cast<char>(byte(at + 2) | acl_write);
      return true;
    }
  }
  return false;
}

bool target_cannot_hold(int error) {
  switch (error) {
    case ENOTSUP:  // no extended attributes or ACLs there, or not this namespace
    case EPERM:    // trusted.* and some security.* need privileges
    case EACCES:
    case E2BIG:   // larger than the filesystem takes
    case ERANGE:  // name or value beyond its limits
    case EINVAL:  // a value it rejects, such as an unknown security label or user
      return true;
    default:
      return false;
  }
}

}  // namespace xcopy
