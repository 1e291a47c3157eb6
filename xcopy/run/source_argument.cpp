// Telling a folder, a file and a pattern apart.
#include "xcopy/run/source_argument.h"

#include <sys/stat.h>

#include <cerrno>

#include "xcopy/sys/paths.h"
#include "xcopy/walk/wildcard.h"

namespace xcopy {
namespace {

void as_file_in_folder(const std::string& source, source_argument::kind what,
                       source_argument& out) {
  out.what = what;
  out.shown_base = directory_part(source);
  out.folder = out.shown_base.empty() ? "." : out.shown_base;
  out.name = last_component(source);
}

}  // namespace

int resolve_source(const std::string& source, symlinks links, source_argument& out) {
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      out.what = source_argument::kind::directory;
      out.folder = source;
      out.shown_base = source;
      out.name.clear();
      return 0;
    }
    as_file_in_folder(source, source_argument::kind::file, out);
    return 0;
  }
  // Kept before lstat and stat below can overwrite errno, so the error returned is the one from
  // following SOURCE.
  const int error = errno;
  struct stat link {};
  // With copy_as_links, a link whose target is missing is still the file to copy; "link/" asks for
  // what the link leads to, so it is not taken.
  if (links == symlinks::copy_as_links && ::lstat(source.c_str(), &link) == 0 &&
      S_ISLNK(link.st_mode) && !source.ends_with('/')) {
    as_file_in_folder(source, source_argument::kind::file, out);
    return 0;
  }
  // Only a missing name with * or ? in its last component becomes a pattern; any other failure,
  // such as EACCES, is returned as it is.
  if ((error != ENOENT && error != ENOTDIR) || !has_wildcards(last_component(source))) {
    return error;
  }
  as_file_in_folder(source, source_argument::kind::pattern, out);
  struct stat folder {};
  if (::stat(out.folder.c_str(), &folder) != 0) {
    return errno == ENOTDIR ? ENOENT : errno;
  }
  // A pattern's folder that exists but is not a folder counts as not there.
  return S_ISDIR(folder.st_mode) ? 0 : ENOENT;
}

}  // namespace xcopy
