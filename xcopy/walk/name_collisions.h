// What a run wrote into a target folder that does not tell upper and lower
// case apart, so that no file is written over another file's copy.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "xcopy/copy/file_decision.h"

namespace xcopy {

// One target folder on a file system (or a casefold folder) that does not
// tell case apart. Shared by the source folders whose copies go into it: two
// source folders whose names collide are merged into one target folder.
struct written_names {
  // The entries this run created in the folder or took as they were, files
  // and folders, as spelled: each belongs to the first source entry that
  // reached it, and no other source entry may write it.
  std::unordered_set<std::string> names;
  // The records of the folders in it that this run created or entered, by
  // folding_key(), so that a source folder merged into one shares its record.
  std::unordered_map<std::string, std::shared_ptr<written_names>> folders;
  // The folder's name in its parent as the run first met it.
  std::string spelled;
};

// The key under which a folder's record is kept: its name with ASCII letters
// in lower case. It only finds our own records again; which names are one
// entry is always for the file system to say.
std::string folding_key(std::string_view name);

// What the target folder says about a name the run is about to create.
struct name_check {
  enum class outcome : unsigned char {
    free,      // nothing is there under any spelling
    same,      // an entry of exactly that name was there before the run
    unknown,   // it could not be looked up: the copy finds out
    collides,  // another spelling, or a file this run already wrote
  };
  outcome what = outcome::free;
  // For `collides`: the spelling already there, when it could be found (else "").
  std::string other;
};

// The spelling in the open folder `directory` that `name` collided with: one
// this run wrote, else one the folder holds, whose letters match in any case.
// Only for messages: "" when the file system folds in a way this does not see.
std::string spelling_in_use(int directory, const written_names& written, std::string_view name);

// Checks `name` in the open folder `directory` with record `written`. `there`
// is what the folder's listing from before the run said about the exact name.
name_check check_name(int directory, const written_names& written, const char* name,
                      presence there);

}  // namespace xcopy
