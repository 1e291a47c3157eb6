// A FUSE file system of one file, `disk`, kept in an image file, that logs
// every write and every flush the kernel sends it, in the order it gets them.
//
// A loop device on `disk` turns each cache flush of the file system mounted on
// it into an fsync of `disk`, so the log holds the block writes of that file
// system and its barriers in order: the image as it was before, plus the logged
// writes up to any barrier (plus any subset of those after it), is a state the
// disk could be left in by a power cut at that moment.
//
//   write_log_fs IMAGE LOG MOUNTPOINT
//
// runs in the foreground with one thread (so that the log's order is the order
// in which the writes were answered) until MOUNTPOINT is unmounted.
//
// The log is a sequence of records, each a kind byte, then the offset and the
// length as 8-byte little-endian numbers, then, for a write, its bytes:
//   'W' a write of `length` bytes at `offset`
//   'Z' a range made zeros (a discard, or a fallocate that punches or zeroes)
//   'F' a barrier (fsync, or the flush of a close), offset and length 0
// Each record is written whole with one writev before the operation is
// answered, so a record in the log is one the kernel may have counted on.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* disk_path = "/disk";

int image_fd = -1;
int log_fd = -1;

void put_le64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// Appends one record; a log that cannot be written ends the daemon, since a
// log with a hole in it would describe disks that never existed.
void append(char kind, std::uint64_t offset, std::uint64_t length, const void* data) {
  unsigned char header[17];
  header[0] = static_cast<unsigned char>(kind);
  put_le64(header + 1, offset);
  put_le64(header + 9, length);
  struct iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(data), 0}};
  int count = 1;
  if (data != nullptr) {
    parts[1].iov_len = length;
    count = 2;
  }
  const std::size_t total = sizeof header + (data != nullptr ? length : 0);
  const ssize_t written = ::writev(log_fd, parts, count);
  if (written < 0 || static_cast<std::size_t>(written) != total) {
    std::perror("write_log_fs: writing the log");
    std::_Exit(3);
  }
}

int is_disk(const char* path) {
  return strcmp(path, disk_path) == 0;
}

int get_attributes(const char* path, struct stat* st, struct fuse_file_info*) {
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!is_disk(path)) {
    return -ENOENT;
  }
  struct stat image {};
  if (::fstat(image_fd, &image) != 0) {
    return -errno;
  }
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = image.st_size;
  st->st_blocks = image.st_blocks;
  st->st_mtim = image.st_mtim;
  return 0;
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                   struct fuse_file_info*, enum fuse_readdir_flags) {
  if (strcmp(path, "/") != 0) {
    return -ENOTDIR;
  }
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, disk_path + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int open_file(const char* path, struct fuse_file_info* fi) {
  if (!is_disk(path)) {
    return -ENOENT;
  }
  // Straight to the daemon, past the page cache: every write the loop device
  // makes is logged when it is made, not when the cache would write it out.
  fi->direct_io = 1;
  return 0;
}

int read_file(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
  const ssize_t got = ::pread(image_fd, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int write_file(const char*, const char* data, size_t size, off_t offset, struct fuse_file_info*) {
  append('W', static_cast<std::uint64_t>(offset), size, data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(image_fd, data + done, size - done, offset + done);
    if (put < 0) {
      return -errno;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<int>(size);
}

int barrier() {
  append('F', 0, 0, nullptr);
  return 0;
}

int sync_file(const char*, int, struct fuse_file_info*) {
  return barrier();
}

int flush_file(const char*, struct fuse_file_info*) {
  return barrier();
}

int allocate(const char*, int mode, off_t offset, off_t length, struct fuse_file_info*) {
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) {
    return -EOPNOTSUPP;  // the image has a fixed size; nothing to reserve
  }
  append('Z', static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length), nullptr);
  if (::fallocate(image_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) != 0) {
    return -errno;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_log_fs IMAGE LOG MOUNTPOINT\n");
    return 2;
  }
  image_fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (image_fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  log_fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  struct fuse_operations operations {};
  operations.getattr = get_attributes;
  operations.readdir = read_directory;
  operations.open = open_file;
  operations.read = read_file;
  operations.write = write_file;
  operations.fsync = sync_file;
  operations.flush = flush_file;
  operations.fallocate = allocate;
  char program[] = "write_log_fs";
  char foreground[] = "-f";
  char one_thread[] = "-s";
  char* fuse_argv[] = {program, argv[3], foreground, one_thread, nullptr};
  return fuse_main(4, fuse_argv, &operations, nullptr);
}
