// Owner, ACLs and attributes of a finished folder (/o, /x).
#include "xcopy/walk/folder_metadata.h"

#include "xcopy/copy/metadata_copy.h"

namespace xcopy {

void keep_folder_metadata(folder_state& f, std::string_view relative, ownership keep,
                          reporter& report) {
  // After the bits: an access ACL sets them again, from the source's ACL.
  metadata_request request;
  request.source = f.source.get();
  request.source_stat = &f.source_stat;
  request.target = f.target.get();
  request.folder = true;
  request.mode = f.source_stat.st_mode & 0777;
  // A folder's bits are the source's, without the owner's write added.
  request.permissions = permission_bits::keep;
  request.keep = keep;
  const metadata_result kept = copy_metadata(request);
  const std::string target = report.target_path(relative);
  switch (kept.result) {
    case metadata_result::outcome::kept:
      if (!kept.dropped.empty()) {
        report.attribute_not_kept(target, kept.dropped, kept.dropped_error);
      }
      return;
    case metadata_result::outcome::owner_denied:
      report.owner_not_kept(target, kept.error);
      return;
    case metadata_result::outcome::source_failed:
      report.failed(problem::unable_to_read, report.source_path(relative), kept.error, exit_failed);
      return;
    case metadata_result::outcome::target_failed:
      report.failed(problem::unable_to_set_attributes, target, kept.error,
                    target_failure_code(kept.error));
      return;
  }
}

}  // namespace xcopy
