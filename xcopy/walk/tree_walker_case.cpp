// The walk on a target that does not tell upper and lower case apart (FAT,
// exFAT, Linux casefold folders): no file is written over another file's copy.
//
// Such a folder's files are copied by the workers like any other, and their
// names checked and the files decided again by the committer in output order:
// whether a name is taken is then a lookup in the folder and the record, and
// which of two colliding source files is copied does not depend on the
// threads. A folder is created only once everything before it is done, for
// the same reason. Folders that tell case apart cost nothing of this: their
// record is null.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "xcopy/copy/file_copier.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/name_collisions.h"
#include "xcopy/walk/tree_walker.h"

namespace xcopy {
void tree_walker::learn_case(std::size_t index, bool merged) {
  frame& fr = frames_[index];
  folder_state& f = *fr.dir;
  if (opts_.what == action::list_only || !f.target ||
      (f.state != target_state::existing && f.state != target_state::created)) {
    return;
  }
  note_filesystem(f);
  if (f.state == target_state::created) {
    target_filesystems::changed(f.fs);
  }
  const folder_state* parent = index > 0 ? frames_[index - 1].dir.get() : nullptr;
  const dev_t device = f.target_stat.st_dev;
  const bool same_device =
      parent != nullptr && parent->target && parent->target_stat.st_dev == device;
  f.time_after_rename = same_device
                            ? parent->time_after_rename
                            : cases_.time_lost_on_rename(f.target.get(), f.target_stat, true);
  bool insensitive = false;
  if (same_device && (f.state == target_state::created || !cases_.folds_per_folder(device))) {
    // A folder made by this run folds as its parent does (a casefold
    // folder's new folders are casefold too), and so does any folder of a
    // file system that folds everywhere or nowhere.
    insensitive = parent->written != nullptr;
  } else {
    insensitive = cases_.insensitive(f.target.get(), f.target_stat,
                                     fr.target_listed ? &fr.target_entries : nullptr, true);
  }
  if (!insensitive) {
    f.written.reset();
    return;
  }
  if (parent == nullptr || !parent->written) {
    f.written = std::make_shared<written_names>();
    return;
  }
  std::shared_ptr<written_names>& record = parent->written->folders[folding_key(f.name)];
  if (!record && merged) {
    // Another spelling whose letters differ beyond ASCII (exFAT folds them
    // too): the file system says which of the folders met before it is.
    for (const auto& [key, other] : parent->written->folders) {
      if (!other) {
        continue;  // the entry just made for this folder's own spelling
      }
      unique_fd met(::openat(parent->target.get(), other->spelled.c_str(),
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
  if (merged || parent->written->names.contains(f.name)) {
    report_merged(*parent, f, relative_.substr(0, fr.relative_length) + f.name);
  }
  parent->written->names.insert(f.name);
}

void tree_walker::report_merged(const folder_state& parent, const folder_state& f,
                                std::string_view relative) {
  // The same spelling when a source folder of a merged parent took it; else
  // the folder met first, as the file system matched it, or one whose letters match.
  std::string other = f.name;
  if (!parent.written->names.contains(f.name)) {
    other = f.written && !f.written->spelled.empty() && f.written->spelled != f.name
                ? f.written->spelled
                : spelling_in_use(parent.target.get(), *parent.written, f.name);
  }
  const std::string folder(relative.substr(0, relative.size() - f.name.size()));
  const std::string what =
      other.empty()
          ? collision_words(collision::folder_in_merged, report_.target_path(folder))
          : collision_words(collision::folder_merged, report_.target_path(folder + other));
  failed_because(what, report_.source_path(relative), "", exit_failed);
}

bool tree_walker::folder_under_other_spelling(const folder_state& parent, std::string_view relative,
                                              const char* name) {
  struct stat st {};
  if (::fstatat(parent.target.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
    return true;  // a folder, or the open that follows says what is wrong
  }
  std::string other = spelling_in_use(parent.target.get(), *parent.written, name);
  if (other.empty() && parent.written->names.contains(name)) {
    other = name;
  }
  const std::string folder(relative.substr(0, relative.size() - std::strlen(name)));
  const std::string what =
      other.empty() ? collision_words(collision::file_in, report_.target_path(folder))
                    : collision_words(collision::entry, report_.target_path(folder + other));
  failed_because(what, report_.source_path(relative), "", exit_failed);
  return false;
}

}  // namespace xcopy
