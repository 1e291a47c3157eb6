// What /o and /x keep beyond a copy's data, bits and times: its owner and
// group, its POSIX access control lists and its other extended attributes.
// All of it goes onto the open copy before it gets its final name.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "xcopy/cli/options.h"
#include "xcopy/output/failure.h"

namespace xcopy {

struct metadata_result {
  // The owner or group could not be set (owner_not_kept), the source's
  // attributes could not be read, or setting one failed for a reason other
  // than the target's limits: unable_to_write on a file's copy,
  // unable_to_set_attributes on a folder.
  std::optional<failure> failed;
  // The first attribute that the target cannot hold, and why; the copy is
  // good without it. Empty when every attribute was kept.
  std::string dropped;
  int dropped_error = 0;
};

// What a copy's metadata is made from and what it is put on.
struct metadata_request {
  int source = -1;  // the source file or folder, open for reading
  const struct stat* source_stat = nullptr;
  int target = -1;  // the copy, open; this run made it
  bool folder = false;
  // The permission bits the copy has: a source without an access ACL leaves
  // the copy with exactly these, whatever the target folder's default ACL gave it.
  mode_t mode = 0;
  // With add_owner_write, the source's ACL gets the owner's write permission too,
  // as the permission bits do.
  permission_bits permissions = permission_bits::add_owner_write;
  ownership keep = ownership::owner_and_acls;
};

// Gives the copy its source's owner and group, then its ACLs (the access ACL,
// and on folders the default ACL), then with ownership::all_attributes every
// other extended attribute. The owner goes first: a change of owner clears
// some attributes (security.capability) and set-id bits.
metadata_result copy_metadata(const metadata_request& request);

// Gives a symbolic link `name` in `directory` the owner and group of `source`;
// a link has no ACLs of its own. Fails as owner_not_kept.
std::optional<failure> copy_link_owner(int directory, const char* name, const struct stat& source);

// /x with /b: gives the symbolic link `target_name` in `target_directory` every
// extended attribute of the link `source_name` in `source_directory` (its
// own, not those of what it points to). A link has no ACLs; the kernel keeps
// user.* attributes off links, so those are reported as dropped.
metadata_result copy_link_attributes(int source_directory, const char* source_name,
                                     int target_directory, const char* target_name);

// Adds the owner's write permission to an ACL in the form the kernel stores
// it in the system.posix_acl_access attribute. False, and `acl` unchanged,
// when it is not an ACL of that form.
bool add_owner_write_to_acl(std::string& acl);

// Whether an error from setting an attribute means that the target cannot
// hold it (no support, no right to that namespace, too large) rather than
// that the write itself failed.
bool target_cannot_hold(int error);

}  // namespace xcopy
