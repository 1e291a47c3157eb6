// The terminal for the questions: whether there is one, and single key presses.
// Whole lines are read by answer_input, from a terminal or not.
#pragma once

namespace xcopy::terminal {

// Whether standard input is a terminal that a question can be put to.
bool available();

// Waits for one key press, without echo and without Enter. False when there is
// no terminal or it reports the end of input.
bool wait_for_key();

// Puts back the terminal settings that wait_for_key changed, if it is waiting.
// Async-signal-safe, for the interrupt handler.
void restore_from_signal();

}  // namespace xcopy::terminal
