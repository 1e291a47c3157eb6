// The window: a ring of entries, worker threads, the flusher, and the main
// thread's handling.
#include "xcopy/walk/work_window.h"

#include <signal.h>

#include <algorithm>
#include <limits>

#include "xcopy/sys/signals.h"

namespace xcopy {
namespace {

// When the window is full, the main thread sleeps until this share of it can be
// handled, rather than waking for every file.
constexpr std::size_t wake_batch = work_window::capacity / 8;

// How far past the first waiting entry a worker looks for one in a folder that
// no other worker is in.
constexpr std::uint64_t look_ahead = 8;

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// The folder whose files an entry copies; none for other entries.
const folder_state* folder_of(const work_item& item) {
  return item.what == work_item::kind::files && item.file_count > 0 ? item.jobs[0].folder : nullptr;
}

}  // namespace

work_window::work_window(std::size_t workers, hooks h, flush_bounds bounds)
    : hooks_(std::move(h)), bounds_(bounds), cells_(capacity) {
  if (workers > 0) {
    // Signals that end the run are handled on the main thread, which is the
    // one that prints and removes temporary files; workers block them. Faults
    // (a crash in a worker) still reach the handler on the worker itself.
    const sigset_t before = block_run_ending_signals();
    for (std::size_t i = 0; i < workers; ++i) {
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, &worker_main, this) != 0) {
        break;  // fewer threads, same result
      }
      threads_.push_back(thread);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (hooks_.flush) {
    // Started before any work, so that a worker can hand it a flush that
    // falls due while the main thread is busy walking.
    const sigset_t before = block_run_ending_signals();
    flusher_started_ = ::pthread_create(&flusher_, nullptr, &flusher_main, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  // The workers already read it, under the lock.
  const std::lock_guard lock(mutex_);
  alone_ = threads_.empty();
}

work_window::~work_window() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  flush_asked_.notify_all();
  for (const pthread_t thread : threads_) {
    ::pthread_join(thread, nullptr);
  }
  if (flusher_started_) {
    ::pthread_join(flusher_, nullptr);
  }
}

void* work_window::worker_main(void* self) {
  static_cast<work_window*>(self)->work();
  return nullptr;
}

void* work_window::flusher_main(void* self) {
  static_cast<work_window*>(self)->flush_loop();
  return nullptr;
}

bool work_window::claimable() {
  while (claim_ < tail_ && at(claim_).now != state::waiting) {
    ++claim_;
  }
  return claim_ < tail_;
}

std::uint64_t work_window::pick() {
  // Creating and renaming a file lock its folder, and a folder being written to
  // by two threads makes one of them spin on that lock (long on file systems
  // where each create searches for a free inode). So a worker prefers the files
  // of a folder that no other worker is in, which keeps both busy on their own.
  const std::uint64_t end = std::min(tail_, claim_ + look_ahead);
  for (std::uint64_t sequence = claim_; sequence < end; ++sequence) {
    const cell& c = at(sequence);
    if (c.now != state::waiting) {
      continue;
    }
    const folder_state* folder = folder_of(c.item);
    if (folder == nullptr ||
        std::find(busy_folders_.begin(), busy_folders_.end(), folder) == busy_folders_.end()) {
      return sequence;
    }
  }
  return claim_;
}

void work_window::advance_frontier() {
  while (frontier_ < tail_ && at(frontier_).now == state::ready) {
    cell& c = at(frontier_);
    c.wants_flush = c.worked && c.item.unflushed > 0;
    if (c.wants_flush) {
      if (unflushed_entries_ == 0) {
        unflushed_since_ = std::chrono::steady_clock::now();
      }
      ++unflushed_entries_;
      unflushed_files_ += c.item.unflushed;
      unflushed_bytes_ += c.item.unflushed_bytes;
    }
    ++frontier_;
  }
}

void work_window::work() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (alone_ || !claimable()) {
      ++idle_workers_;
      work_ready_.wait(lock);
      --idle_workers_;
      continue;
    }
    const std::uint64_t sequence = pick();
    cell& c = at(sequence);
    c.now = state::running;
    ++running_;
    const folder_state* folder = folder_of(c.item);
    busy_folders_.push_back(folder);
    lock.unlock();
    hooks_.prepare(c.item, slots_of(sequence), true);
    lock.lock();
    busy_folders_.erase(std::find(busy_folders_.begin(), busy_folders_.end(), folder));
    c.now = state::ready;
    --running_;
    advance_frontier();
    if (flusher_started_ && flush_due(false)) {
      start_flush(lock);  // only asks the flusher
    }
    if (main_waits_ && (frontier_ >= main_target_ || running_ == 0)) {
      progress_.notify_one();
    }
  }
}

void work_window::flush_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    flush_asked_.wait(lock, [&] { return closing_ || (flushing_ && !flush_taken_); });
    if (!flushing_ || flush_taken_) {
      return;  // closing, with nothing asked
    }
    flush_taken_ = true;
    lock.unlock();
    const int error = hooks_.flush ? hooks_.flush() : 0;
    lock.lock();
    flush_ended(error);
    flush_taken_ = false;
    progress_.notify_one();
  }
}

bool work_window::flush_due(bool force) const {
  if (flushing_ || unflushed_entries_ == 0) {
    return false;
  }
  // Forced only when the head's copies want a flush and nothing else in the
  // window is still being worked: while workers copy, the ready copies wait
  // for more to join their flush, up to the bounds.
  const bool head_waits =
      head_ < frontier_ && head_ >= durable_ && cells_[head_ % capacity].wants_flush;
  return (force && head_waits && frontier_ == tail_) || unflushed_files_ >= bounds_.files ||
         unflushed_bytes_ >= bounds_.bytes ||
         std::chrono::steady_clock::now() - unflushed_since_ >= bounds_.age;
}

void work_window::start_flush(std::unique_lock<std::mutex>& lock) {
  flushing_ = true;
  flush_taken_ = false;
  flush_mark_ = frontier_;
  unflushed_entries_ = 0;
  unflushed_files_ = 0;
  unflushed_bytes_ = 0;
  ++flushes_;
  if (flusher_started_) {
    flush_asked_.notify_one();
    return;
  }
  // No thread for it: the flush is made here, and the run waits for it.
  lock.unlock();
  const int error = hooks_.flush ? hooks_.flush() : 0;
  lock.lock();
  flush_ended(error);
}

void work_window::flush_ended(int error) {
  // Entries before head_ are handled (they wanted no flush), and their cells
  // may hold later entries already.
  for (std::uint64_t sequence = std::max(durable_, head_); sequence < flush_mark_; ++sequence) {
    cell& c = at(sequence);
    if (c.wants_flush) {
      c.flush_error = error;
    }
  }
  durable_ = std::max(durable_, flush_mark_);
  flushing_ = false;
  ++flushes_done_;
}

void work_window::prepare_alone(std::unique_lock<std::mutex>& lock) {
  while (frontier_ < tail_ && at(frontier_).now == state::waiting) {
    const std::uint64_t sequence = frontier_;
    cell& c = at(sequence);
    c.now = state::running;
    lock.unlock();
    hooks_.prepare(c.item, slots_of(sequence), false);
    lock.lock();
    c.now = state::ready;
    advance_frontier();
  }
}

bool work_window::pump(std::unique_lock<std::mutex>& lock, bool force) {
  bool handled_any = false;
  for (;;) {
    if (alone_) {
      prepare_alone(lock);
    }
    bool progressed = false;
    while (head_ < frontier_) {
      const std::uint64_t sequence = head_;
      cell& c = at(sequence);
      if (c.wants_flush && sequence >= durable_) {
        break;
      }
      const int error = c.wants_flush ? c.flush_error : 0;
      lock.unlock();
      hooks_.handle(c.item, slots_of(sequence), sequence, error);
      c.item.reset();
      lock.lock();
      c.now = state::free;
      c.worked = false;
      c.wants_flush = false;
      c.flush_error = 0;
      ++head_;
      progressed = handled_any = true;
    }
    if (flush_due(force)) {
      start_flush(lock);
      continue;
    }
    if (!progressed) {
      return handled_any;
    }
  }
}

void work_window::wait(std::unique_lock<std::mutex>& lock, std::uint64_t target) {
  main_waits_ = true;
  main_target_ = target;
  if (idle_workers_ > 0 && !alone_) {
    work_ready_.notify_all();
  }
  const std::size_t flushes_before = flushes_done_;
  const auto woken = [&] { return flushes_done_ != flushes_before || frontier_ >= main_target_; };
  if (!flushing_ && unflushed_entries_ > 0) {
    progress_.wait_until(lock, unflushed_since_ + bounds_.age, woken);
  } else {
    progress_.wait(lock, woken);
  }
  main_waits_ = false;
}

std::uint64_t work_window::wait_target(std::uint64_t ready) const {
  // Ready entries at the head wait for the flush under way, or for the rest
  // to be ready (a flush falls due on the way); else for `ready` to be.
  if (head_ < frontier_) {
    return flushing_ ? never : tail_;
  }
  return ready;
}

void work_window::wait_idle(std::unique_lock<std::mutex>& lock) {
  main_waits_ = true;
  main_target_ = never;
  progress_.wait(lock, [&] { return running_ == 0 && !flushing_; });
  main_waits_ = false;
}

void work_window::work_one_at_a_time() {
  std::unique_lock lock(mutex_);
  alone_ = true;
  wait_idle(lock);
  // The entry being handled is head_; everything after it that workers did
  // beside it is dropped and done again, alone, in its turn.
  for (std::uint64_t sequence = head_ + 1; sequence < tail_; ++sequence) {
    cell& c = at(sequence);
    if (!c.worked || c.now != state::ready) {
      continue;
    }
    if (hooks_.drop) {
      lock.unlock();
      hooks_.drop(c.item, slots_of(sequence));
      lock.lock();
    }
    c.now = state::waiting;
    c.wants_flush = false;
    c.flush_error = 0;
  }
  frontier_ = std::min(frontier_, head_ + 1);
  durable_ = std::min(durable_, head_ + 1);
  flush_mark_ = std::min(flush_mark_, head_ + 1);
  claim_ = head_ + 1;
  unflushed_entries_ = 0;
  unflushed_files_ = 0;
  unflushed_bytes_ = 0;
  advance_frontier();
}

work_item& work_window::next() {
  std::unique_lock lock(mutex_);
  while (tail_ - head_ == capacity) {
    if (!pump(lock, true)) {
      wait(lock, wait_target(std::min(head_ + wake_batch, tail_)));
    }
  }
  return at(tail_).item;
}

void work_window::append(bool needs_work) {
  std::unique_lock lock(mutex_);
  cell& c = at(tail_);
  c.now = needs_work ? state::waiting : state::ready;
  c.worked = needs_work;
  ++tail_;
  advance_frontier();
  if (needs_work && !alone_ && idle_workers_ > 0) {
    work_ready_.notify_one();
  }
  pump(lock, false);
}

void work_window::make_progress() {
  std::unique_lock lock(mutex_);
  if (pump(lock, true) || head_ == tail_) {
    return;
  }
  wait(lock, wait_target(head_ + 1));
  pump(lock, true);
}

void work_window::finish_all() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Ready copies wait for more to join their flush while workers still
    // copy, up to the bounds; once all is ready, the last flush is made.
    pump(lock, frontier_ == tail_);
    if (head_ == tail_) {
      return;
    }
    // Each entry as soon as it can be handled, so that its lines show without delay.
    wait(lock, wait_target(head_ + 1));
  }
}

bool work_window::alone() const {
  const std::lock_guard lock(mutex_);
  return alone_;
}

std::uint64_t work_window::appended() const {
  const std::lock_guard lock(mutex_);
  return tail_;
}

std::size_t work_window::flushes() const {
  const std::lock_guard lock(mutex_);
  return flushes_;
}

}  // namespace xcopy
