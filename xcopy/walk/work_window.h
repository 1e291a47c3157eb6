// The run's window of work in output order. The walk appends entries; worker
// threads prepare the file work among them in any order (each copy up to its
// finished temporary); a flush makes a batch of prepared copies durable at
// once; and the main thread handles the entries strictly in the order they
// were appended (renames, prints lines, finishes folders), an entry with
// copies only once a flush begun after its copies were made has ended. The
// window holds a fixed number of entries, so memory does not grow with the
// tree.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "xcopy/copy/temp_files.h"
#include "xcopy/walk/work_item.h"

namespace xcopy {

// When a flush is due: once the ready copies waiting for one reach `files`
// or `bytes`, or the first of them has waited `age`; and whenever the main
// thread cannot go on without one. These bound the memory, the disk's
// dirty data and the delay of the lines.
struct flush_bounds {
  std::size_t files = 8192;
  std::uint64_t bytes = std::uint64_t{128} << 20;
  std::chrono::milliseconds age{500};
};

class work_window {
 public:
  // The most entries in the window. Each file of an entry has a
  // temporary-file slot of its own, which its copy keeps while it waits.
  static constexpr std::size_t capacity = 512;
  static_assert(1 + capacity * work_item::max_files <= temp_files::probe_slot);

  struct hooks {
    // Does an entry's work, given the entry's slots (one per file); called
    // on a worker (`on_worker`), or on the main thread when the entries are
    // worked one at a time. Sets the entry's `unflushed` counts.
    std::function<void(work_item&, temp_files::slot*, bool on_worker)> prepare;
    // Handles an entry on the main thread, in order: `sequence` is its place
    // in the order, `flush_error` the error of the flush that was to make its
    // copies durable (0: they are).
    std::function<void(work_item&, temp_files::slot*, std::uint64_t sequence, int flush_error)>
        handle;
    // Makes every copy prepared so far durable: 0 or an errno. Runs on a
    // thread of its own while the other threads go on.
    std::function<int()> flush;
    // Drops the prepared copies of an entry that is to be worked again.
    std::function<void(work_item&, temp_files::slot*)> drop;
  };

  // Starts `workers` threads (none: everything happens on the main thread as
  // the entries are appended). Threads that cannot be started are done without.
  work_window(std::size_t workers, hooks h, flush_bounds bounds = {});
  ~work_window();
  work_window(const work_window&) = delete;
  work_window& operator=(const work_window&) = delete;

  // The entry to fill next; waits (handling entries) while the window is full.
  work_item& next();
  // Appends the entry from next(); `needs_work` when it has files to prepare.
  // Handles whatever is ready at the head of the window.
  void append(bool needs_work);
  // Handles entries until at least one more was handled, or the window is empty.
  void make_progress();
  // Waits until every entry is handled.
  void finish_all();
  // From now on entries are worked one at a time, in order, on the main thread;
  // returns once no worker is busy any more, with the work already done on
  // the entries after the one being handled dropped, to be done again. For
  // the handler: a failure that work running side by side may have caused is
  // then tried again alone, as a single thread would have met it.
  void work_one_at_a_time();

  bool empty() const { return head_ == tail_; }
  // Whether entries are worked one at a time on the main thread.
  bool alone() const;
  // How many entries were appended: the sequence the next one gets.
  std::uint64_t appended() const;
  // How many flushes were started.
  std::size_t flushes() const;

 private:
  enum class state : std::uint8_t { free, waiting, running, ready };
  struct cell {
    work_item item;
    state now = state::free;
    bool worked = false;       // appended with work to prepare
    bool wants_flush = false;  // its copies wait for a flush
    int flush_error = 0;
  };

  static void* worker_main(void* self);
  static void* flusher_main(void* self);
  void work();
  void flush_loop();
  cell& at(std::uint64_t sequence) { return cells_[sequence % capacity]; }
  static temp_files::slot* slots_of(std::uint64_t sequence) {
    return &temp_files::slot_at(1 + (sequence % capacity) * work_item::max_files);
  }
  // Handles what may be handled, prepares entries on the main thread when
  // alone, and starts a flush when one is due (`force`: the main thread
  // would wait for one). Whether any entry was handled.
  bool pump(std::unique_lock<std::mutex>& lock, bool force);
  void prepare_alone(std::unique_lock<std::mutex>& lock);
  bool flush_due(bool force) const;
  void start_flush(std::unique_lock<std::mutex>& lock);
  // Marks the entries a flush covered as durable, with its `error`.
  void flush_ended(int error);
  void advance_frontier();
  bool claimable();
  // The waiting entry a worker takes next (claimable() said there is one).
  std::uint64_t pick();
  // What the main thread waits for when it can handle nothing: the frontier
  // at `ready` when the head is not ready yet.
  std::uint64_t wait_target(std::uint64_t ready) const;
  // Waits until the frontier reaches `target`, a flush ends, or a flush falls due.
  void wait(std::unique_lock<std::mutex>& lock, std::uint64_t target);
  // Waits until no worker runs and no flush is under way.
  void wait_idle(std::unique_lock<std::mutex>& lock);

  hooks hooks_;
  flush_bounds bounds_;
  std::vector<cell> cells_;
  std::vector<pthread_t> threads_;
  pthread_t flusher_{};
  bool flusher_started_ = false;
  // The folders whose files workers are copying now, one per running entry.
  std::vector<const folder_state*> busy_folders_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;   // workers wait here for entries
  std::condition_variable progress_;     // the main thread waits here
  std::condition_variable flush_asked_;  // the flusher waits here
  // Entries [head_, tail_) are in the window; those before frontier_ are
  // ready; the copies of those before durable_ are durable, and a flush under
  // way makes those before flush_mark_ so. Workers look for waiting entries
  // from claim_ on.
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t frontier_ = 0;
  std::uint64_t durable_ = 0;
  std::uint64_t flush_mark_ = 0;
  std::uint64_t claim_ = 0;
  std::size_t running_ = 0;
  std::size_t idle_workers_ = 0;
  bool alone_ = false;
  bool closing_ = false;
  bool flushing_ = false;     // a flush is asked for or under way
  bool flush_taken_ = false;  // the flusher has taken it
  std::size_t flushes_ = 0;   // flushes started, which tells the main thread one ended
  std::size_t flushes_done_ = 0;
  // Ready copies not yet covered by a flush, and since when the first waits.
  std::size_t unflushed_entries_ = 0;
  std::size_t unflushed_files_ = 0;
  std::uint64_t unflushed_bytes_ = 0;
  std::chrono::steady_clock::time_point unflushed_since_{};
  // What the main thread waits for, so that workers wake it only then.
  bool main_waits_ = false;
  std::uint64_t main_target_ = 0;
};

}  // namespace xcopy
