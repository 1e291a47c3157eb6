// The temporary names that copies are written under before they are renamed
// into place, and the record of those in flight that a signal handler removes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

#include <sys/stat.h>

namespace xcopy::temp_files {

// Every temporary name is this prefix and `random_length` letters and digits.
// No run copies a source file of such a name; a target file of it is removed
// when it is a leftover of ours (see leftovers.h), and left alone otherwise.
inline constexpr std::string_view prefix = ".xcopy-tmp-";
inline constexpr std::size_t random_length = 8;
inline constexpr std::size_t name_length = prefix.size() + random_length;

// A temporary name with its terminating zero; room enough for the longer names
// that /z keeps its partial copies under, which go through the same code.
inline constexpr std::size_t name_capacity = 48;
static_assert(name_length < name_capacity);
using name = std::array<char, name_capacity>;

// Whether `file_name` has the form of our temporary names.
bool is_temp_name(std::string_view file_name);

// A fresh random temporary name.
name new_name();

// One temporary file in flight: the folder it is in and its name. A slot
// belongs to one piece of work at a time, so arming and disarming need no
// lock; the signal handler only reads slots.
class slot {
 public:
  // Starts creating the file `file_name` in `directory_fd`: records the name
  // before the file exists, so that a signal cannot leave it behind. Once a
  // signal handler has begun removing the files in flight, this never returns
  // (the process is about to end), so no file appears after the handler looked.
  void begin_create(int directory_fd, const name& file_name);
  // Ends what begin_create started, whether or not the file was created.
  void end_create();
  // Forgets the name once it was renamed into place or removed.
  void disarm();
  // Removes the file if one is recorded. Async-signal-safe.
  void remove_from_signal() const;

 private:
  friend void remove_all_from_signal();
  std::atomic<int> directory_{-1};
  // Set while a file of this slot may be being created.
  std::atomic<bool> creating_{false};
  name name_{};
};

// Slot 0 is the main thread's; the last one is the probe's that measures a
// target file system (one probe at a time); the others belong to the files of
// the copy window's entries, one per file, whichever thread works on the entry:
// a finished copy keeps its slot while it waits to be renamed into place.
inline constexpr std::size_t slot_count = 2 + 512 * 32;
inline constexpr std::size_t probe_slot = slot_count - 1;
slot& slot_at(std::size_t index);

// Makes an entry under a fresh temporary name in `directory` with
// `make(name)`, which returns -1 and sets errno on failure; while it is made,
// `record` holds the name for the signal handler. Tries other names while the
// one drawn is taken. Returns what `make` returned, or -1 with errno.
template <typename Make>
int make_under_new_name(int directory, name& file_name, slot& record, Make make) {
  // A drawn name is taken only by a file of another run: a few tries suffice.
  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    file_name = new_name();
    record.begin_create(directory, file_name);
    const int result = make(file_name.data());
    const int error = errno;
    record.end_create();
    if (result >= 0) {
      return result;
    }
    record.disarm();
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Creates an empty file (mode 0600, O_RDWR) under a fresh temporary name in
// `directory`, recorded in `record` while it exists, as copies are made:
// another name is drawn while the one drawn is taken. Returns the descriptor,
// or -1 with errno. remove_probe() removes it.
int create_probe(int directory, name& file_name, slot& record);

// Removes a file made by create_probe() and forgets it; puts the folder's times
// back to `before` (its fstat before the probe) if the probe changed them, so
// that a run that copies nothing leaves the target as it was. Only then: a
// driver may fail, or worse, to set the times of some folders (fusefat, on
// the root of its file system, whose time is fixed).
void remove_probe(int directory, const name& file_name, slot& record, const struct stat& before);

// Removes every temporary file in flight, after waiting for creations that
// other threads have under way. Async-signal-safe.
void remove_all_from_signal();

}  // namespace xcopy::temp_files
