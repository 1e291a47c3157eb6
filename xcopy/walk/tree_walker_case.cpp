// The walk's side of the case guard: a target folder learnt when it is
// opened or created, and the lines the guard's findings make.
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
  const std::string relative = relative_.substr(0, fr.relative_length) + f.name;
  if (const auto words = guard_.learn(f, parent, fr.target_listed ? &fr.target_entries : nullptr,
                                      relative, merged)) {
    failed_because(*words, report_.source_path(relative), "", exit_failed);
  }
}

bool tree_walker::folder_under_other_spelling(const folder_state& parent, std::string_view relative,
                                              const char* name) {
  if (const auto words = guard_.file_in_the_way(parent, relative, name)) {
    failed_because(*words, report_.source_path(relative), "", exit_failed);
    return false;
  }
  return true;
}

}  // namespace xcopy
