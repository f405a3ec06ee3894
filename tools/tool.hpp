// What the tools beside the program share: files read within bounds, lines
// said in printable ASCII only, the pins in words, the service's group, and
// the notes that gpio-cycle-header leaves for the service and
// gpio-cycle-diagnose in its run directory (/run/gpio-cycle-header):
//
//   lines  a pin a line, in gpio-cycle's order: "PIN NUMBER CHIP OFFSET
//          STATE", NUMBER "-" where the line has no global number, CHIP and
//          OFFSET "-" where there is no line; STATE is exported, taken,
//          refused, skipped (after a pin that failed), or why there is no
//          line (missing, unnamed, twice, nobase, ...)
//   chips  the chips the step saw, a line each: "BASE COUNT CHIP LABEL", "-"
//          for what it could not read
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "header/header.hpp"

namespace tool {

// The names in a directory, sorted; none where it cannot be read.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

// "a, b, c and d"; `last` goes before the last item.
std::string join(const std::vector<std::string>& items, const std::string& last = " and ");

// gpio_cycle::kPins' pins in order, each after `prefix`: "25, 24, 17 and 27".
std::string pins(const std::string& prefix = "");

// The files of a header pin's exported line that the service's group may
// write: its direction, and an output's value too (an input's is only
// read). None for a pin that is not the program's.
std::vector<std::string> serviceFiles(const std::string& pin);

// `text` and a newline, every byte outside ' ' to '~' as '?': kernel text
// cannot forge a line or a terminal's escape.
void say(std::string text, std::ostream& out = std::cout);

// An environment variable's value; empty where it is not set.
std::string fromEnvironment(const char* name);

// A group's id; none where there is no such group.
std::optional<gid_t> groupId(const std::string& name);

struct Note {
  std::string pin, number, chip, offset, state;
};

// Lines of one chip, for people: "lines 537, 536, 529 and 539
// (gpiochip512)", or, where the kernel gives them no numbers, "chip0 lines
// 25, 24, 17 and 27".
std::string describe(const std::vector<header::Line>& lines);

// How the header's lines were found, where the board's names do not say:
// ", found by the device-tree compatible ..."; nothing otherwise.
std::string foundBy(const header::Found& how);

// A line's state in the notes, where a pin has none: "missing", "twice"...
std::string stateOf(header::Reason reason);

// The notes, as the step wrote them.
std::vector<Note> readNotes(const std::string& text);
std::vector<header::Chip> readChips(const std::string& text);

}  // namespace tool
