// copy_floor: the least work that a safe copy of a tree of small files needs, the
// yardstick bench/run sets beside the copier. It walks the source with getdents64 on
// N threads, one folder at a time per thread, and per file opens the source, creates
// a temporary beside the target, copies the bytes, sets mode and times, and renames
// the temporary into place. Folders get their mode and times once their last entry is
// made. There are no checks, no prompts and no output: a step that fails is counted,
// and any count above zero makes the exit status 1.
//
//   copy_floor [--threads N] [--in-place] SOURCE TARGET
//
// --in-place creates each file under its own name (no temporary, no rename), to show
// what the safety of never leaving a half-written file under a real name costs.
// TARGET must not exist; its parent must.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned long> failures{0};

void failed() {
  failures.fetch_add(1, std::memory_order_relaxed);
}

struct Options {
  unsigned threads = 0;
  bool in_place = false;
  const char* source = nullptr;
  const char* target = nullptr;
};

// Folders still to copy, as paths relative to both roots. A folder's job lists it,
// copies its files and makes its sub-folders (queued as jobs of their own), so the
// tree is done when no job is queued or running.
class Folders {
 public:
  void add(std::string path) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(path));
    ++unfinished_;
    ready_.notify_one();
  }

  // The next folder, or false once every folder is done.
  bool next(std::string& path) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queued_.empty() || unfinished_ == 0; });
    if (queued_.empty()) {
      return false;
    }
    path = std::move(queued_.back());
    queued_.pop_back();
    return true;
  }

  void finished() {
    std::lock_guard lock(mutex_);
    if (--unfinished_ == 0) {
      ready_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> queued_;
  std::size_t unfinished_ = 0;
};

bool copy_bytes(int in, int out, off_t size) {
  while (size > 0) {
    const ssize_t done = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size), 0);
    if (done > 0) {
      size -= done;
      continue;
    }
    if (done == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS)) {
      return done == 0;
    }
    // A filesystem without an in-kernel copy: plain reads and writes.
    static thread_local std::vector<char> buffer(1 << 17);
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got <= 0) {
      return got == 0;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(out, buffer.data() + put, static_cast<size_t>(got - put));
      if (wrote <= 0) {
        return false;
      }
      put += wrote;
    }
    size -= got;
  }
  return true;
}

void copy_file(int source_dir, int target_dir, const char* name, bool in_place, unsigned thread,
               unsigned long& serial) {
  const int in = ::openat(source_dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    failed();
    return;
  }
  struct stat info;
  if (::fstat(in, &info) != 0) {
    failed();
    ::close(in);
    return;
  }
  char temporary[48];
  std::snprintf(temporary, sizeof temporary, ".copy-floor-%u-%lu", thread, serial++);
  const char* made = in_place ? name : temporary;
  const int out = ::openat(target_dir, made, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    failed();
    ::close(in);
    return;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (!copy_bytes(in, out, info.st_size) || ::fchmod(out, info.st_mode & 07777) != 0 ||
      ::futimens(out, times) != 0) {
    failed();
  }
  if (::close(out) != 0) {
    failed();
  }
  ::close(in);
  if (!in_place && ::renameat(target_dir, temporary, target_dir, name) != 0) {
    failed();
  }
}

void copy_link(int source_dir, int target_dir, const char* name) {
  char text[4096];
  const ssize_t length = ::readlinkat(source_dir, name, text, sizeof text - 1);
  if (length < 0) {
    failed();
    return;
  }
  text[length] = '\0';
  if (::symlinkat(text, target_dir, name) != 0) {
    failed();
  }
}

// Lists one folder and copies what is in it; the target folder already exists.
void copy_folder(const std::string& path, int source_root, int target_root, Folders& folders,
                 const Options& options, unsigned thread, unsigned long& serial) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int source_dir = ::openat(source_root, path.c_str(), flags);
  const int target_dir = ::openat(target_root, path.c_str(), flags);
  if (source_dir < 0 || target_dir < 0) {
    failed();
    if (source_dir >= 0) {
      ::close(source_dir);
    }
    if (target_dir >= 0) {
      ::close(target_dir);
    }
    return;
  }
  static thread_local std::vector<char> listing(1 << 16);
  for (;;) {
    const ssize_t got = ::getdents64(source_dir, listing.data(), listing.size());
    if (got <= 0) {
      if (got < 0) {
        failed();
      }
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(listing.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
        continue;
      }
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (::fstatat(source_dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          failed();
          continue;
        }
        type = S_ISDIR(info.st_mode)   ? DT_DIR
               : S_ISREG(info.st_mode) ? DT_REG
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        copy_file(source_dir, target_dir, name, options.in_place, thread, serial);
      } else if (type == DT_DIR) {
        if (::mkdirat(target_dir, name, 0700) != 0) {
          failed();
          continue;
        }
        folders.add(path + "/" + name);
      } else if (type == DT_LNK) {
        copy_link(source_dir, target_dir, name);
      } else {
        failed();  // devices, pipes and sockets are not copied
      }
    }
  }
  // Every entry of the target folder is made (its sub-folders' contents are theirs),
  // so its time stays as set from here on.
  struct stat info;
  if (::fstat(source_dir, &info) != 0 || ::fchmod(target_dir, info.st_mode & 07777) != 0) {
    failed();
  } else {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(target_dir, times) != 0) {
      failed();
    }
  }
  ::close(source_dir);
  ::close(target_dir);
}

unsigned default_threads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

bool parse(int argc, char** argv, Options& options) {
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--in-place") {
      options.in_place = true;
    } else if (word == "--threads" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 256) {
        return false;
      }
      options.threads = static_cast<unsigned>(value);
    } else if (word.starts_with("--")) {
      return false;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    return false;
  }
  options.source = paths[0];
  options.target = paths[1];
  if (options.threads == 0) {
    options.threads = default_threads();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs("usage: copy_floor [--threads N] [--in-place] SOURCE TARGET\n", stderr);
    return 2;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int source_root = ::open(options.source, flags);
  if (source_root < 0 || ::mkdir(options.target, 0700) != 0) {
    std::fprintf(stderr, "copy_floor: cannot read %s or make %s: %s\n", options.source,
                 options.target, std::strerror(errno));
    return 1;
  }
  const int target_root = ::open(options.target, flags);
  if (target_root < 0) {
    std::fprintf(stderr, "copy_floor: cannot open %s: %s\n", options.target, std::strerror(errno));
    return 1;
  }
  Folders folders;
  folders.add(".");
  std::vector<std::thread> workers;
  for (unsigned thread = 0; thread < options.threads; ++thread) {
    workers.emplace_back([&, thread] {
      unsigned long serial = 0;
      std::string path;
      while (folders.next(path)) {
        copy_folder(path, source_root, target_root, folders, options, thread, serial);
        folders.finished();
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  const unsigned long failed_steps = failures.load();
  if (failed_steps != 0) {
    std::fprintf(stderr, "copy_floor: %lu steps failed\n", failed_steps);
    return 1;
  }
  return 0;
}
