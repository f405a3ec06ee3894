// What the tools beside the program share.

#include "tools/tool.hpp"

#include <grp.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "pins.hpp"

namespace tool {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // Constructing and advancing with an error_code never throws: a directory that cannot be opened
  // gives no names, and an error part way through ends the loop, keeping the names already read.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Sorting makes the result independent of the order the directory lists its entries in.
  std::ranges::sort(names);
  return names;
}

std::string join(const std::vector<std::string>& items, const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // No separator before the first item, `last` before the final one, ", " between the rest:
    // {"a","b","c"} gives "a, b and c", {"a","b"} gives "a and b", one item stands alone, and no
    // items give "".
    text += i == 0 ? "" : i + 1 == items.size() ? last : ", ";
    text += items[i];
  }
  return text;
}

std::string pins(const std::string& prefix) {
  std::vector<std::string> names;
  // Follows kPins' order, so the text lists pins in the program's order.
  for (const gpio_cycle::PinSetup& setup : gpio_cycle::kPins) {
    names.push_back(prefix + setup.pin);
  }
  return join(names);
}

std::vector<std::string> serviceFiles(const std::string& pin) {
  // Searches kPins for an entry whose pin equals `pin`; kPins is an array, so the result is a
  // pointer and the end pointer means no match.
  const auto* const setup = std::ranges::find(gpio_cycle::kPins, pin, &gpio_cycle::PinSetup::pin);
  if (setup == std::end(gpio_cycle::kPins)) {
    return {};
  }
  // The string_view compares the characters of direction, not its address.
  if (std::string_view(setup->direction) == "out") {
    return {"direction", "value"};
  }
  return {"direction"};
}

void say(std::string text, std::ostream& out) {
  // Every byte outside printable ASCII becomes '?', newlines and tabs included; bytes above 0x7f
  // fall outside the range whether char is signed or not.
  std::ranges::replace_if(
      text, [](char c) { return c < ' ' || c > '~'; }, '?');
  out << text << '\n';
}

std::string fromEnvironment(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread, and nothing sets the environment
  const char* value = std::getenv(name);
  // An unset variable and one set to "" both come back as "".
  return value != nullptr ? value : "";
}

std::optional<gid_t> groupId(const std::string& name) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(std::size_t{64} * 1024);
  const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // A nonzero error and a null result (no such group) both give none.
  return error == 0 && found != nullptr ? std::optional(found->gr_gid) : std::nullopt;
}

std::string describe(const std::vector<header::Line>& lines) {
  // A single line without a global number makes every line show its offset, so one list never
  // mixes numbers and offsets.
  const bool bare = std::ranges::any_of(lines, [](const header::Line& line) { return !line.number; });
  std::vector<std::string> given;
  given.reserve(lines.size());
  for (const header::Line& line : lines) {
    given.push_back(std::to_string(bare ? line.offset : line.number.value_or(0)));
  }
  // The chip is taken from the first line alone, so all lines are expected to share it; an empty
  // list gives "lines  ()".
  const std::string chip = lines.empty() ? "" : lines.front().chip;
  return bare ? chip + " lines " + join(given) : "lines " + join(given) + " (" + chip + ")";
}

std::string foundBy(const header::Found& how) {
  // Text comes back only for lines found by compatible on a chip the board does not name.
  return how.method != header::Method::compatible || how.named
             ? ""
             : ", found by the device-tree compatible " + how.compatible +
                   " of a chip whose lines the board does not name";
}

std::string stateOf(header::Reason reason) {
  switch (reason) {
    case header::Reason::noChip:
      return "nochip";
    case header::Reason::missing:
      return "missing";
    case header::Reason::unnamed:
      return "unnamed";
    case header::Reason::ambiguous:
      return "twice";
    case header::Reason::noBase:
      return "nobase";
    case header::Reason::otherChip:
      // otherChip falls out of the switch to the final return, which also covers any value that is
      // not an enumerator.
      break;
  }
  return "otherchip";
}

std::vector<Note> readNotes(const std::string& text) {
  std::vector<Note> notes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Each text line, a blank one too, yields a note; extraction stops at the first missing field,
    // leaving it and the later fields empty.
    Note& note = notes.emplace_back();
    std::istringstream(line) >> note.pin >> note.number >> note.chip >> note.offset >> note.state;
  }
  return notes;
}

// A chip's name is the kernel's "gpiochipN" or "chipN", its label printable
// ASCII without '"', at most 40 characters: as the step read them, whatever
// the notes hold.
std::vector<header::Chip> readChips(const std::string& text) {
  std::vector<header::Chip> chips;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    header::Chip chip;
    std::string base;
    std::string count;
    std::istringstream fields(line);
    // base, count and name are the first three words; the label is the rest of the line, spaces
    // kept.
    fields >> base >> count >> chip.name >> std::ws;
    std::getline(fields, chip.label);
    std::erase_if(chip.name, [](char c) { return (c < 'a' || c > 'z') && (c < '0' || c > '9'); });
    std::erase_if(chip.label, [](char c) { return c < ' ' || c > '~'; });
    std::ranges::replace(chip.label, '"', '\'');
    chip.label.resize(std::min<std::size_t>(chip.label.size(), 40));
    // The interface comes from the name only: "gpiochip0" is legacy, "chip0" perChip.
    chip.interface = chip.name.starts_with("gpiochip") ? header::Interface::legacy : header::Interface::perChip;
    chip.base = header::number(base);
    chip.count = header::number(count);
    // A line whose name is empty after filtering, such as a blank line, gives no chip.
    if (!chip.name.empty()) {
      chips.push_back(std::move(chip));
    }
  }
  return chips;
}

}  // namespace tool
