// Reads the copier's command line into its options. Switches may stand anywhere,
// joined or apart (/s/e/y, /sey), in any case; every other word is SOURCE or TARGET.
#include "xcopy/cli/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "xcopy/cli/exclude_list.h"
#include "xcopy/cli/local_date.h"

namespace xcopy {
namespace {

using outcome = parsed_command_line::outcome;

// Everything the switches ask for. /l and /t are kept apart until the end because
// /l wins whatever their order; the list files are read once the line is known good.
struct switch_state {
  options opts;
  bool help = false;
  bool list_only = false;
  bool tree_only = false;
  std::vector<std::string> list_files;
};

struct plain_switch {
  std::string_view name;  // lower case, without the '/'
  void (*apply)(switch_state&);
};

// The switches without a value. Where two contradict each other (/y and /-y, /q
// and /f, /d and /d:date) the later one wins, as /-y after /y does on Windows.
constexpr plain_switch plain_switches[] = {
    {"s",
     [](switch_state& s) {
       // /s after /e must not take the empty directories away again.
       if (s.opts.recurse == recursion::top_only) {
         s.opts.recurse = recursion::subdirectories;
       }
     }},
    {"e", [](switch_state& s) { s.opts.recurse = recursion::with_empty; }},
    {"c", [](switch_state& s) { s.opts.errors = on_error::continue_; }},
    {"d",
     [](switch_state& s) {
       s.opts.dates = date_filter::newer_than_target;
       s.opts.modified_since = 0;
     }},
    {"h", [](switch_state& s) { s.opts.hidden = hidden_entries::include; }},
    {"i", [](switch_state& s) { s.opts.new_target = missing_target::directory; }},
    {"r", [](switch_state& s) { s.opts.read_only = read_only_targets::overwrite; }},
    {"y", [](switch_state& s) { s.opts.overwrite = overwrite_prompt::never_ask; }},
    {"-y", [](switch_state& s) { s.opts.overwrite = overwrite_prompt::ask; }},
    {"q", [](switch_state& s) { s.opts.lines = listing::quiet; }},
    {"f", [](switch_state& s) { s.opts.lines = listing::full_paths; }},
    {"l", [](switch_state& s) { s.list_only = true; }},
    {"t", [](switch_state& s) { s.tree_only = true; }},
    {"u", [](switch_state& s) { s.opts.existing = target_filter::existing_only; }},
    {"k", [](switch_state& s) { s.opts.permissions = permission_bits::keep; }},
    {"b", [](switch_state& s) { s.opts.links = symlinks::copy_as_links; }},
    {"v", [](switch_state& s) { s.opts.verify = verification::compare; }},
    {"o",
     [](switch_state& s) {
       // /o after /x must not take the other attributes away again.
       if (s.opts.keep == ownership::none) {
         s.opts.keep = ownership::owner_and_acls;
       }
     }},
    {"x", [](switch_state& s) { s.opts.keep = ownership::all_attributes; }},
    {"p", [](switch_state& s) { s.opts.per_file = per_file_prompt::ask; }},
    {"w", [](switch_state& s) { s.opts.before_start = start_prompt::wait_for_key; }},
    {"z", [](switch_state& s) { s.opts.interrupted = interrupted_copies::resume; }},
    {"j", [](switch_state& s) { s.opts.cache = page_cache::drop; }},
    {"?", [](switch_state& s) { s.help = true; }},
};

// Switches that rest on Windows attributes or services, refused with the reason,
// never ignored. A word starting with one reads as a switch mistake, not a path.
struct refused_switch {
  std::string_view name;  // lower case, without the '/'
  std::string_view reason;
};

constexpr refused_switch refused_switches[] = {
    {"a", "Linux keeps no archive flag; use /D"},
    {"m", "Linux keeps no archive flag; use /D"},
    {"n", "Linux files have no short 8.3 names"},
    {"g", "Linux files carry no Windows (EFS) encryption to leave off"},
    {"compress", "Linux has no SMB network compression for a copy to ask for"},
};

constexpr std::string_view date_prefix = "d:";
constexpr std::string_view list_prefix = "exclude:";
// Without its colon the list switch is misspelt, not a run of joined letters.
constexpr std::string_view list_name = "exclude";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII-only, so that the locale cannot change what a switch is.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

bool starts_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equals_ignoring_case(s.substr(0, prefix.size()), prefix);
}

// The file names of "/exclude:F1+F2", none of them empty.
std::optional<std::vector<std::string>> split_list_names(std::string_view names) {
  std::vector<std::string> files;
  for (;;) {
    const std::size_t plus = names.find('+');
    const std::string_view name = names.substr(0, plus);
    if (name.empty()) {
      return std::nullopt;
    }
    files.emplace_back(name);
    if (plus == std::string_view::npos) {
      return files;
    }
    names.remove_prefix(plus + 1);
  }
}

// How one part of a switch word (the text after one '/') reads.
struct part_reading {
  bool complete = false;     // every switch in it is known
  std::size_t switches = 0;  // how many it holds (/DSE: three)
  std::string_view refused;  // the refused switch that stopped it, as typed
  std::string_view reason;   // why that switch is refused
};

bool apply_date(std::string_view text, switch_state& state) {
  const std::optional<date> d = parse_date(text);
  if (!d) {
    return false;
  }
  state.opts.dates = date_filter::modified_since;
  state.opts.modified_since = start_of_local_day(*d);
  return true;
}

bool apply_list(std::string_view names, switch_state& state) {
  std::optional<std::vector<std::string>> files = split_list_names(names);
  if (!files) {
    return false;
  }
  state.list_files.insert(state.list_files.end(), files->begin(), files->end());
  return true;
}

// Reads one part, as Windows does: every letter is a switch of its own, /-Y is one,
// and /D: and /EXCLUDE: take the rest of the part as their value.
part_reading read_part(std::string_view part, switch_state& state) {
  part_reading r;
  if (starts_ignoring_case(part, list_name)) {
    r.switches = 1;
    r.complete = starts_ignoring_case(part, list_prefix) &&
                 apply_list(part.substr(list_prefix.size()), state);
    return r;
  }
  for (const refused_switch& refused : refused_switches) {
    if (refused.name.size() > 1 && equals_ignoring_case(part, refused.name)) {
      r.refused = part;
      r.reason = refused.reason;
      return r;
    }
  }
  // A refused letter makes the part a mistake, but its reason is given only when
  // the rest reads as switches too: in /qmr-new, the m is no attempt at /M.
  std::string_view rest = part;
  while (!rest.empty()) {
    ++r.switches;
    if (starts_ignoring_case(rest, date_prefix)) {
      if (!apply_date(rest.substr(date_prefix.size()), state)) {
        r.refused = {};
        r.reason = {};
        return r;
      }
      r.complete = r.refused.empty();
      return r;
    }
    const auto known =
        std::find_if(std::begin(plain_switches), std::end(plain_switches),
                     [rest](const plain_switch& s) { return starts_ignoring_case(rest, s.name); });
    if (known != std::end(plain_switches)) {
      known->apply(state);
      rest.remove_prefix(known->name.size());
      continue;
    }
    const std::string_view letter = rest.substr(0, 1);
    const auto refused = std::find_if(
        std::begin(refused_switches), std::end(refused_switches),
        [letter](const refused_switch& s) { return equals_ignoring_case(letter, s.name); });
    if (refused == std::end(refused_switches)) {
      r.refused = {};
      r.reason = {};
      return r;
    }
    if (r.refused.empty()) {
      r.refused = letter;
      r.reason = refused->reason;
    }
    rest.remove_prefix(1);
  }
  r.complete = r.switches > 0 && r.refused.empty();
  return r;
}

// The parts of a word that starts with '/', without their slashes. The file
// names of /exclude: run to the end of the word, since they may hold '/'.
std::vector<std::string_view> word_parts(std::string_view word) {
  std::vector<std::string_view> parts;
  std::size_t slash = 0;
  for (;;) {
    const std::string_view rest = word.substr(slash + 1);
    if (starts_ignoring_case(rest, list_name)) {
      parts.push_back(rest);
      return parts;
    }
    const std::size_t next = rest.find('/');
    parts.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) {
      return parts;
    }
    slash += next + 1;
  }
}

// Whether `part` is meant as switches, good or bad, so that a word starting with
// it is reported as a switch mistake rather than taken for a path: known switches
// (joined or not), one refused switch, or the start of /D: or /EXCLUDE. A run of
// letters with a refused one among them (/backup) is a path's name.
bool names_a_switch(std::string_view part) {
  switch_state scratch;
  const part_reading r = read_part(part, scratch);
  return r.complete || (!r.refused.empty() && r.refused.size() == part.size()) ||
         starts_ignoring_case(part, date_prefix) || starts_ignoring_case(part, list_name);
}

bool exists(std::string_view path) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

// Whether the first component of a word starting with '/' exists (/usr of /usr/lib).
bool first_component_exists(std::string_view word) {
  return exists(word.substr(0, word.find('/', 1)));
}

// Whether a word starting with '/' that is not made of known switches is a path.
// It is when it exists, or when its first component exists (a new entry in an
// existing top directory, as in /tmp/new). A bare "/WORD" that does not exist,
// and a word starting with switches, are switch mistakes; any other word
// (/nowhere/file) is a path that the copy reports as not found.
bool reads_as_path(std::string_view word, std::string_view first_part) {
  if (exists(word)) {
    return true;
  }
  if (word.find('/', 1) == std::string_view::npos) {
    return false;
  }
  return first_component_exists(word) || !names_a_switch(first_part);
}

// What a word that starts with '/' says as switches.
struct word_reading {
  std::optional<switch_state> state;  // set when every part is known switches
  bool joined = false;                // some part holds more than one switch
  std::string mistake;                // otherwise the message for the first part that is none
};

std::string mistake_message(std::string_view part, const part_reading& r) {
  std::string message = "Invalid switch - /" + std::string(part);
  if (r.reason.empty()) {
    return message;
  }
  // Joined letters name the refused one, so that the reason is plainly about it.
  if (r.refused.size() == part.size()) {
    return message + " (" + std::string(r.reason) + ")";
  }
  return message + " (/" + std::string(r.refused) + ": " + std::string(r.reason) + ")";
}

word_reading read_word(std::string_view word, const switch_state& state) {
  word_reading w;
  switch_state trial = state;
  for (const std::string_view part : word_parts(word)) {
    const part_reading r = read_part(part, trial);
    if (!r.complete) {
      w.mistake = mistake_message(part, r);
      return w;
    }
    w.joined = w.joined || r.switches > 1;
  }
  w.state = std::move(trial);
  return w;
}

// COPYCMD may preset /Y or /-Y for every run, as on Windows; the command line
// overrides it. Its other words belong to other commands and are ignored.
overwrite_prompt preset_overwrite() {
  overwrite_prompt preset = overwrite_prompt::ask;
  const char* const copycmd = std::getenv("COPYCMD");
  std::string_view words = copycmd == nullptr ? "" : copycmd;
  while (!words.empty()) {
    const std::size_t start = words.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      break;
    }
    words.remove_prefix(start);
    const std::string_view word = words.substr(0, words.find_first_of(" \t"));
    words.remove_prefix(word.size());
    if (equals_ignoring_case(word, "/y")) {
      preset = overwrite_prompt::never_ask;
    } else if (equals_ignoring_case(word, "/-y")) {
      preset = overwrite_prompt::ask;
    }
  }
  return preset;
}

parsed_command_line failure(std::string message) {
  parsed_command_line parsed;
  parsed.result = outcome::error;
  parsed.message = std::move(message);
  return parsed;
}

}  // namespace

parsed_command_line parse_command_line(int argc, const char* const* argv) {
  switch_state state;
  state.opts.overwrite = preset_overwrite();
  std::vector<std::string> paths;
  std::string first_error;
  bool switches_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!switches_ended && word == "--") {
      switches_ended = true;
      continue;
    }
    if (switches_ended || !word.starts_with('/')) {
      paths.emplace_back(word);
      continue;
    }
    word_reading reading = read_word(word, state);
    if (reading.state) {
      // Joined letters make many top directories read as switches (/usr/lib is
      // /U /S /R /L /I /B): where the first component exists, the word is that path.
      // Switches one to a part (/s/e/y) stay switches, as they always were.
      if (reading.joined && first_component_exists(word)) {
        paths.emplace_back(word);
      } else {
        state = std::move(*reading.state);
      }
    } else if (reads_as_path(word, word_parts(word).front())) {
      paths.emplace_back(word);
    } else if (first_error.empty()) {
      // Later words are still read: a /? anywhere gets the help all the same.
      first_error = std::move(reading.mistake);
    }
  }

  parsed_command_line parsed;
  if (state.help) {
    parsed.result = outcome::help;
    return parsed;
  }
  if (!first_error.empty()) {
    return failure(first_error);
  }
  if (paths.empty() || paths.size() > 2) {
    return failure("Invalid number of parameters");
  }
  // An empty TARGET joined to a relative path would name the root directory.
  if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); })) {
    return failure("Invalid path - \"\"");
  }
  for (const std::string& file : state.list_files) {
    std::optional<std::vector<std::string>> strings = read_exclude_file(file);
    if (!strings) {
      return failure("Can't read file: " + file);
    }
    state.opts.excluded.insert(state.opts.excluded.end(), strings->begin(), strings->end());
  }

  // /l promises that nothing is written, so it wins over /t in either order.
  state.opts.what = state.list_only   ? action::list_only
                    : state.tree_only ? action::tree_only
                                      : action::copy;
  state.opts.source = paths[0];
  if (paths.size() == 2) {
    state.opts.target = paths[1];
  }
  parsed.result = outcome::run;
  parsed.opts = std::move(state.opts);
  return parsed;
}

}  // namespace xcopy
