// The four header pins that gpio-cycle drives and watches, in the order it
// sets them up: the program's table, and the one the header step and the
// diagnosis map to the board's lines.
#pragma once

namespace gpio_cycle {

struct PinSetup {
  const char* pin;
  const char* direction;
};

// Set up in this order; the first failure ends the program.
inline constexpr PinSetup kPins[] = {
    {"25", "out"},  // first output
    {"24", "out"},  // second output
    {"17", "in"},   // input, read second
    {"27", "in"},   // input, read first
};

}  // namespace gpio_cycle
