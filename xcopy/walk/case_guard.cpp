// The case guard: which target folders ignore case, their records, and the
// words of a merge or a collision.
#include "xcopy/walk/case_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/name_collisions.h"

namespace xcopy {

std::optional<std::string> case_guard::learn(folder_state& f, const folder_state* parent,
                                             const directory_listing* listed,
                                             std::string_view relative, bool merged) {
  target_filesystems::filesystem& fs = *f.fs;
  const bool same_device =
      parent != nullptr && parent->target && parent->target_stat.st_dev == f.target_stat.st_dev;
  if (!same_device) {
    case_probe::learn_rename(f.target.get(), fs);
  }
  bool insensitive = false;
  if (same_device && (f.state == target_state::created || !fs.folds_per_folder)) {
    // A folder made by this run folds as its parent does (a casefold
    // folder's new folders are casefold too), and so does any folder of a
    // file system that folds everywhere or nowhere.
    insensitive = parent->ignores_case();
  } else {
    insensitive = case_probe::insensitive(f.target.get(), fs, listed);
  }
  if (!insensitive) {
    f.written.reset();
    return std::nullopt;
  }
  if (parent == nullptr || !parent->ignores_case()) {
    f.written = std::make_shared<written_names>();
    return std::nullopt;
  }
  std::shared_ptr<written_names>& record = parent->written->folders[folding_key(f.name)];
  if (!record && merged) {
    // Another spelling whose letters differ beyond ASCII (exFAT folds them
    // too): the file system says which of the folders met before it is.
    for (const auto& [key, other] : parent->written->folders) {
      if (!other) {
        continue;  // the entry just made for this folder's own spelling
      }
      unique_fd met(sys::openat(parent->target.get(), other->spelled.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (met && case_probe::same_folder(met.get(), f.target.get())) {
        record = other;
        break;
      }
    }
  }
  if (!record) {
    record = std::make_shared<written_names>();
    record->spelled = f.name;
  }
  f.written = record;
  // The first source folder to reach a target folder takes it; any other is merged.
  std::optional<std::string> words;
  if (merged || parent->written->names.contains(f.name)) {
    words = merged_words(*parent, f, relative);
  }
  parent->written->names.insert(f.name);
  return words;
}

std::string case_guard::merged_words(const folder_state& parent, const folder_state& f,
                                     std::string_view relative) const {
  // The same spelling when a source folder of a merged parent took it; else
  // the folder met first, as the file system matched it, or one whose letters match.
  std::string other = f.name;
  if (!parent.written->names.contains(f.name)) {
    other = f.written && !f.written->spelled.empty() && f.written->spelled != f.name
                ? f.written->spelled
                : spelling_in_use(parent.target.get(), *parent.written, f.name);
  }
  const std::string folder(relative.substr(0, relative.size() - f.name.size()));
  return other.empty()
             ? collision_words(collision::folder_in_merged, report_.target_path(folder))
             : collision_words(collision::folder_merged, report_.target_path(folder + other));
}

std::optional<std::string> case_guard::file_in_the_way(const folder_state& parent,
                                                       std::string_view relative,
                                                       const char* name) const {
  struct stat st {};
  if (sys::fstatat(parent.target.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode)) {
    return std::nullopt;  // a folder, or the open that follows says what is wrong
  }
  std::string other = spelling_in_use(parent.target.get(), *parent.written, name);
  if (other.empty() && parent.written->names.contains(name)) {
    other = name;
  }
  const std::string folder(relative.substr(0, relative.size() - std::strlen(name)));
  return other.empty() ? collision_words(collision::file_in, report_.target_path(folder))
                       : collision_words(collision::entry, report_.target_path(folder + other));
}

}  // namespace xcopy
