/*
 * Fetches the standard input and output handles on first use, turning on processed input when
 * input is a console, and hands the same pair out afterwards.
 */
#include "platform/console_handles-win32.h"

namespace qmr::win32 {
namespace {

standard_handles fetch() {
  const standard_handles handles{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)};
  DWORD mode = 0;
  if (GetConsoleMode(handles.input, &mode)) {
    SetConsoleMode(handles.input, mode | ENABLE_PROCESSED_INPUT);
  }
  return handles;
}

}  // namespace

const standard_handles& console_handles() {
  // A function-local static: fetch, with its mode change, runs only on the first call.
  static const standard_handles handles = fetch();
  return handles;
}

}  // namespace qmr::win32
