// The text that /? prints. help_text_test.cpp checks it, and the manual page,
// against the switches the parser takes.
#include "xcopy/cli/help_text.h"

namespace xcopy {

// Returns a string literal, which lives for the whole run: the caller may keep the pointer and
// must not free it.
const char* help_text() {
  // help_text_test.cpp reads this layout: every line stays within 79 columns; a switch entry
  // starts with two spaces and a slash, and its name runs to the first space, so "/D:m-d-yyyy" and
  // "/EXCLUDE:f1[+f2]..." are cut at the colon and given a value before being parsed. The usage
  // line, the "  -- " entry and the QMR_XCOPY_THREADS line must each appear exactly once. Each
  // letter A to Z, with /-Y and /?, must parse exactly when it has an entry here. The line naming
  // refused switches starts without blanks, so it is not read as an entry.
  return R"(Copies files and directory trees.

XCOPY source [destination] [/S [/E]] [/C] [/D[:m-d-yyyy]] [/H] [/I] [/R]
      [/Y | /-Y] [/Q | /F] [/L] [/T] [/U] [/K] [/O | /X] [/B] [/V] [/P] [/W]
      [/Z] [/J] [/EXCLUDE:file1[+file2]...] [--]

  source       A directory (its contents are copied), a file, or a pattern.
  destination  Where the copies go; the current directory when omitted.

  /S           Copies subdirectories too, except those that end up empty.
  /E           Copies subdirectories too, empty ones included (implies /S).
  /C           Reports an error and goes on with the next file.
  /D           Copies a file only when the target has none or an older one.
  /D:m-d-yyyy  Copies only files modified on or after that local date.
  /H           Includes hidden files and directories (names starting with .).
  /I           Takes a missing destination for a directory and creates it.
  /R           Overwrites read-only target files.
  /Y           Overwrites existing files without asking.
  /-Y          Asks before overwriting an existing file.
  /Q           Shows no file names while copying.
  /F           Shows the full source and target name of each file copied.
  /L           Lists the files that would be copied; copies nothing.
  /T           Creates the directory tree only (with /E, empty ones too).
  /U           Copies only files that the destination already has.
  /K           Keeps permission bits exactly; otherwise copies are writable.
  /O           Keeps owner, group and access control lists (ACLs).
  /X           Keeps /O and every extended attribute the target accepts.
  /B           Copies symbolic links as links, not what they point to.
  /V           Checks each copy against its source.
  /P           Asks before copying each file.
  /W           Waits for a key before starting.
  /Z           Keeps a copy cut short; the next /Z run continues it.
  /J           Copies large files without filling the page cache.
  /EXCLUDE:f1[+f2]...  Skips files whose path contains a line of f1, f2...
  /?           Shows this help.
  --           Ends the switches: the words after it are paths.

Letters after one / are switches each: /DSE is /D /S /E, /D:1-20-2000/H works.
/A, /M (Linux keeps no archive flag), /N, /G and /COMPRESS are refused.
Answers may come from standard input, one line each (echo F | xcopy a b).
/Y may be preset in the COPYCMD environment variable; /-Y overrides it.
QMR_XCOPY_THREADS  Threads used for copying (default: the number of cores).
)";
}

}  // namespace xcopy
