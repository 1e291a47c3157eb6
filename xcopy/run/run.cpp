// The run: works out SOURCE and TARGET, refuses a copy into itself, then walks.
#include "xcopy/run/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "xcopy/output/progress.h"
#include "xcopy/output/prompts.h"
#include "xcopy/output/report.h"
#include "xcopy/run/cyclic_check.h"
#include "xcopy/run/interrupt.h"
#include "xcopy/run/source_argument.h"
#include "xcopy/run/target_argument.h"
#include "xcopy/run/thread_count.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/walk/tree_walker.h"

namespace xcopy {
namespace {

// The walk keeps two folders open per level; a deep tree needs the most the
// system allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string current_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

}  // namespace

exit_code run(const options& opts) {
  install_interrupt_handlers();
  raise_descriptor_limit();
  // Copies get exactly the bits they are created with; TARGET and the parents
  // made for it still follow the user's umask.
  const mode_t user_mask = ::umask(0);

  source_argument source;
  const int source_error = resolve_source(opts.source, opts.links, source);
  run_state state(opts.errors);
  reporter report(
      opts, {source_error == 0 ? source.shown_base : opts.source, opts.target, current_directory()},
      state);
  // Before the walk, whatever ends the run ends it at once, with or without /c.
  const auto refused = [&](exit_code code) {
    state.stop(code);
    return report.finish();
  };
  if (source_error != 0) {
    if (source_error == ENOENT || source_error == ENOTDIR) {
      report.failed(problem::file_not_found, opts.source, exit_failed);
    } else {
      report.failed(problem::unable_to_read, opts.source, source_error, exit_failed);
    }
    return refused(exit_failed);
  }
  walk_plan plan;
  plan.source_directory.reset(sys::open(source.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat source_folder {};
  if (!plan.source_directory || ::fstat(plan.source_directory.get(), &source_folder) != 0) {
    report.failed(problem::unable_to_read, opts.source, errno, exit_failed);
    return refused(exit_failed);
  }

  target_argument target;
  if (const target_outcome outcome = resolve_target(opts, source.what, report, target);
      outcome != target_outcome::ready) {
    return refused(outcome == target_outcome::unanswered ? exit_interrupted : exit_failed);
  }
  // A single file's folder is not copied, so only a folder or pattern can be cyclic.
  if (source.what != source_argument::kind::file &&
      is_same_or_inside(target.file_name.empty() ? target.folder : opts.target, source_folder)) {
    report.failed_message(problem::cyclic_copy, exit_failed);
    return refused(exit_failed);
  }
  if (opts.before_start == start_prompt::wait_for_key &&
      wait_before_start() == answer::unanswerable) {
    report.unanswered("press a key to begin");
    return report.finish();
  }

  plan.source = std::move(source);
  plan.target = std::move(target);
  plan.new_directory_mode = 0777 & ~user_mask;
  progress::start();
  tree_walker(opts, report, state, plan, copy_threads()).run();
  progress::stop();
  return report.finish();
}

}  // namespace xcopy
