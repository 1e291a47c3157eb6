// Reading the answers to the questions from standard input, whatever it is: a
// terminal, a pipe or a file (`echo F | xcopy a.txt b.txt`, `xcopy ... <answers`).
#pragma once

#include <optional>
#include <string>

namespace xcopy::answer_input {

// One line of standard input, without its LF or CR LF; a last line without a line
// end counts. Nothing at the end of the input, when standard input is closed or
// cannot be read. Reads one byte at a time: the answers to later questions stay in
// the stream for them, and none is held in a buffer that could be lost.
std::optional<std::string> read_line();

}  // namespace xcopy::answer_input
