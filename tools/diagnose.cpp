// gpio-cycle-diagnose: says why gpio-cycle cannot set up its pins (exit
// status 2), from what the kernel shows in /sys/class/gpio; gpio-cycle itself
// prints nothing when a pin's number does not exist. It needs no root, and
// changes nothing but its own notes under --service. One or two lines on the
// first cause found, and exit 1; 0 when set-up should succeed. Its options:
// gpio-cycle-diagnose(1).
//
// It finds the header's lines by the header step's own rule (header/). Where
// the step gave the service its view of them, it explains in that view's
// terms, from the step's notes, and answers for the service's group, whoever
// runs it. Only printable ASCII goes out: kernel text cannot forge a line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <span>

#include "header/header.hpp"
#include "pins.hpp"
#include "tools/tool.hpp"

namespace {

namespace fs = std::filesystem;
using header::Chip;
using header::readFile;
using tool::join;
using tool::Note;
using tool::pins;
using tool::say;

struct Options {
  bool service = false;
  std::string gpio = "/sys/class/gpio";
  std::string header = "/run/gpio-cycle-header";
  std::string group = "gpio-cycle";
  std::string devicetree = "/sys/firmware/devicetree/base";
};

// The first cause found: a short key (none where nothing is wrong), its line
// and a second line or none. Key "view": nothing wrong, said all the same.
struct Cause {
  std::string key, said, more = {};
};

// "gpiochip512 "pinctrl-bcm2835" (512-565, 54 lines)".
std::string describe(const Chip& chip) {
  const std::string base = std::to_string(chip.base.value_or(0));
  const std::string count = std::to_string(chip.count.value_or(0)) + " lines";
  const std::string span = chip.base && chip.count > 0U
                               ? base + "-" + std::to_string(*chip.base + *chip.count - 1) + ", " + count
                           : chip.base ? "from " + base + ", no readable line count"
                           : chip.count && chip.interface == header::Interface::perChip ? count
                                                                                        : "no readable base";
  return chip.name + (chip.label.empty() ? "" : " \"" + chip.label + "\"") + " (" + span + ")";
}

std::string chipList(const std::vector<Chip>& chips) {
  std::vector<std::string> described(chips.size());
  std::ranges::transform(chips, described.begin(), describe);
  return "the chips here are " + join(described, ", ");
}

// The board's device tree says it is a Raspberry Pi 5, a 500 or a Compute
// Module 5: an exact string of its root node's compatible list (each string
// ends in a NUL byte).
bool isPi5(const fs::path& devicetree) {
  const std::string list = '\0' + readFile(devicetree / "compatible").value_or("");
  return std::ranges::any_of(
      std::array<std::string, 3>{"raspberrypi,5-model-b", "raspberrypi,5-compute-module", "raspberrypi,500"},
      [&list](const std::string& board) { return list.find('\0' + board + '\0') != std::string::npos; });
}

// A Raspberry Pi 5 whose kernel has no driver for RP1, the chip of its
// header: the chips here are the SoC's.
Cause noRp1Driver(const std::vector<Chip>& chips) {
  return {"no-rp1",
          "This is a Raspberry Pi 5 by its device tree, whose header is on its RP1 chip, and this kernel has no "
          "driver for RP1: no GPIO chip here is RP1's (compatible raspberrypi,rp1-gpio); " +
              chipList(chips) + ".",
          "Debian 13's own kernel (6.12) has no RP1 driver; its backports kernel (trixie-backports, 7.x) has one: "
          "with trixie-backports among apt's sources, sudo apt install -t trixie-backports linux-image-arm64, then "
          "reboot."};
}

// A pin without a line, as the header step found it: STATE "missing" (no
// line has its number and nothing names it), "unnamed", or another reason,
// said by `why`.
Cause noLine(const std::string& pin, const std::string& state, const std::vector<Chip>& chips, const std::string& why) {
  if (state == "missing") {
    return {"no-line", "No GPIO line has number " + pin + ": " + chipList(chips) + ".",
            "No chip here names its lines " + pins("GPIO") +
                ", and none is a Raspberry Pi header controller by its device-tree compatible, by which "
                "gpio-cycle-header would find them."};
  }
  if (state == "unnamed") {
    return {"unnamed-" + pin,
            "No GPIO chip names a line GPIO" + pin + ": the header's GPIO " + pin + " has no line on this board."};
  }
  std::string key = state;
  std::erase_if(key, [](char c) { return c < 'a' || c > 'z'; });
  return {key + "-" + pin, "Header GPIO " + pin + " has no line that gpio-cycle-header could take" + why + "."};
}

// Before the service has run: the tree, and the header's lines by the header
// step's rule. Where they are lines 25, 24, 17 and 27 the program needs no
// view, and set-up stops at the first it cannot export.
Cause explainTree(const std::string& gpio, const header::Tree& tree) {
  const header::Header found = header::mapHeader(tree);
  std::vector<header::Line> lines;
  bool numbered = true;
  for (const header::Pin& pin : found.pins) {
    if (const auto* failure = std::get_if<header::Failure>(&pin.result)) {
      const std::string state = tool::stateOf(failure->reason);
      return noLine(std::to_string(pin.gpio), state, tree.chips, ": " + header::why(pin.gpio, *failure));
    }
    lines.push_back(std::get<header::Line>(pin.result));
    numbered = numbered && lines.back().number == pin.gpio;
  }
  const auto exported = [&gpio](const header::Line& line) {
    std::error_code error;
    return fs::is_directory(fs::path(gpio) / ("gpio" + std::to_string(line.number.value_or(0))), error);
  };
  const auto unexported = std::ranges::find_if_not(lines, exported);
  if (numbered && unexported != lines.end()) {
    const std::string number = std::to_string(*unexported->number);
    const std::string& label = std::ranges::find(tree.chips, unexported->chip, &Chip::name)->label;
    return {"refused-" + number,
            "GPIO " + number + " is line " + std::to_string(unexported->offset) + " of " + unexported->chip +
                (label.empty() ? "" : " \"" + label + "\"") +
                " but is not exported: when gpio-cycle has just exited with status 2, the kernel refused to export "
                "it, because a driver or another program holds the line (as root, /sys/kernel/debug/gpio names it)."};
  }
  if (numbered) {
    return {};
  }
  // Lines of other numbers, or of none: the header step gives them to the
  // program as gpio25, gpio24, gpio17 and gpio27 in its view.
  return {"view",
          "Header GPIO " + pins() + " are " + tool::describe(lines) + tool::foundBy(found.how) +
              ": gpio-cycle-header gives them to the service at each start (sudo systemctl start gpio-cycle), or runs "
              "gpio-cycle in that view (sudo gpio-cycle-header --run)."};
}

// The service's group (or anyone) may write `file`, whoever asks. Where there
// is no such group (not installed as the package installs it), the service
// cannot run, and the caller's own access counts.
bool serviceMayWrite(const fs::path& file, std::optional<gid_t> gid) {
  struct stat status {};
  if (!gid) {
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
  }
  return ::stat(file.c_str(), &status) == 0 &&
         ((status.st_mode & S_IWOTH) != 0 || (status.st_gid == *gid && (status.st_mode & S_IWGRP) != 0));
}

// One pin of the view: what keeps it from the program, if anything.
Cause explainNote(const Note& note, const Options& options, const std::vector<Chip>& chips, bool noRp1) {
  const std::string place = note.chip + " line " + note.offset;
  const std::string line = note.number == "-" ? place : "line " + note.number;
  const fs::path entry = fs::path(options.header) / "gpio" / ("gpio" + note.pin);
  if (note.state == "exported" || note.state == "taken") {
    std::error_code error;
    const std::optional<gid_t> gid = tool::groupId(options.group);
    if (!fs::is_directory(entry, error)) {
      return {"gone-" + note.pin, "Header GPIO " + note.pin + ", " + line +
                                      ", is no longer exported (someone unexported it): the next start exports it "
                                      "again."};
    }
    const std::vector<std::string> files = tool::serviceFiles(note.pin);
    if (std::ranges::all_of(files, [&](const std::string& name) { return serviceMayWrite(entry / name, gid); })) {
      return {};
    }
    return {"not-writable", "Header GPIO " + note.pin + " is " + line + " and exported, but the service's group " +
                                options.group + " (" +
                                (gid ? "gid " + std::to_string(*gid) : "no such group here, nor may you") +
                                ") may not write its " + tool::join(files) +
                                ": gpio-cycle-header gives them to it at each "
                                "start of the service (someone changed them since, or it could not)."};
  }
  if (note.state == "refused") {
    return {"refused-" + note.pin,
            "Header GPIO " + note.pin + " is " + (note.number == "-" ? place : line + " (" + place + ")") +
                ", but the kernel refused to export it: a driver or another program holds it (as root, "
                "/sys/kernel/debug/gpio names it)."};
  }
  if (note.state == "missing" && noRp1) {
    return noRp1Driver(chips);
  }
  return noLine(note.pin, note.state, chips, " (" + note.state + "): its line in the journal says why");
}

// In the terms of the view that gpio-cycle-header built: its notes say which
// line each header pin was given, a line each, in gpio-cycle's order.
Cause explainView(const Options& options, const std::string& notes, const std::vector<Chip>& chips, bool noRp1) {
  Cause cause;
  std::vector<std::string> numbers;
  std::vector<std::string> offsets;
  std::string on = "no chip";
  for (const Note& note : tool::readNotes(notes)) {
    if (std::ranges::count(gpio_cycle::kPins, note.pin, &gpio_cycle::PinSetup::pin) == 0 || note.state == "skipped") {
      continue;
    }
    if (note.state == "exported" || note.state == "taken") {
      numbers.push_back(note.number);
      offsets.push_back(note.offset);
      on = note.chip;
    }
    if (cause.key.empty()) {
      cause = explainNote(note, options, chips, noRp1);
    }
  }
  if (cause.key == "no-line" || cause.key == "no-rp1") {
    return cause;
  }
  const std::string places = on + " lines " + (offsets.empty() ? "none" : join(offsets, ", "));
  cause.more = "gpio-cycle runs in a view of /sys/class/gpio in which the header's GPIOs are " +
               (std::ranges::count(numbers, "-") > 0
                    ? places
                    : "lines " + (numbers.empty() ? "none" : join(numbers, ", ")) + " (" + places + ")") +
               ".";
  return cause;
}

// The first cause, from the most basic on: so that a user without write
// access still learns that a pin's number does not exist.
Cause explain(const Options& options) {
  const header::Tree tree = header::readTree(options.gpio);
  const std::optional<std::string> view = readFile(fs::path(options.header) / "lines");
  const std::optional<std::string> noted = readFile(fs::path(options.header) / "chips");
  const auto rp1 = [](const Chip& chip) { return std::ranges::count(chip.compatible, "raspberrypi,rp1-gpio") > 0; };
  const bool noRp1 = isPi5(options.devicetree) && std::ranges::none_of(tree.chips, rp1);
  const auto legacy = [](const std::string& name) { return name.starts_with("gpiochip"); };
  if (view) {
    return explainView(options, *view, tree.chips.empty() && noted ? tool::readChips(*noted) : tree.chips, noRp1);
  }
  if (!tree.exists) {
    return {"no-sysfs",
            "There is no " + options.gpio +
                ": this kernel has no sysfs GPIO interface (CONFIG_GPIO_SYSFS), or /sys is not mounted here."};
  }
  if (tree.chips.empty()) {
    return {"no-chip",
            "No GPIO chip in " + options.gpio +
                " yet: the GPIO driver has not registered its lines (early in boot, say); under the service, "
                "gpio-cycle tries again every 5 s, and stops 5 minutes after boot if none has come."};
  }
  if (noRp1) {
    return noRp1Driver(tree.chips);
  }
  // A kernel without the legacy interface (CONFIG_GPIO_SYSFS_LEGACY off) has
  // per-chip directories chipN only, and no global numbers.
  if (tree.perChip && std::ranges::none_of(tool::namesIn(options.gpio), legacy)) {
    return {"no-numbers", "This kernel gives GPIO lines no global numbers (" + options.gpio +
                              " has no gpiochipN, no export: CONFIG_GPIO_SYSFS_LEGACY is off), so no gpio25 can exist "
                              "here but in the view that gpio-cycle-header builds for the service (or for sudo "
                              "gpio-cycle-header --run); " +
                              chipList(tree.chips) + "."};
  }
  return explainTree(options.gpio, tree);
}

// Under the unit: while the entries of /sys/class/gpio and the header's notes
// are those of the last failure, it has been explained already, and the tree
// is not read any further (on a board whose pins never exist this runs every
// 5 s).
bool seenBefore(const Options& options, const fs::path& notes) {
  std::string entries;
  for (const std::string& name : tool::namesIn(options.gpio)) {
    entries += name + ' ';
  }
  entries += ' ' + readFile(fs::path(options.header) / "lines").value_or("");
  std::ranges::replace(entries, '\n', ' ');
  const std::string last = readFile(notes / "entries").value_or("");
  std::ofstream(notes / "entries") << entries << '\n';
  return last.substr(0, last.find('\n')) == entries;
}

// The options; a status to exit with where they say so.
std::optional<int> parse(std::span<char*> args, Options& options) {
  using Valued = std::pair<std::string, std::string*>;
  const Valued valued[] = {{"--sysfs", &options.gpio},
                           {"--header-dir", &options.header},
                           {"--group", &options.group},
                           {"--devicetree", &options.devicetree}};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    const Valued* const option = std::ranges::find(valued, arg, &Valued::first);
    if (arg == "-h" || arg == "--help") {
      say("usage: gpio-cycle-diagnose [--service] [--sysfs DIR] [--header-dir DIR] [--group GROUP] [--devicetree DIR]");
      return 0;
    }
    if (arg != "--service" && (option == std::end(valued) || i + 1 == args.size())) {
      say("gpio-cycle-diagnose: " + (option != std::end(valued)
                                         ? arg + " needs a value"
                                         : "unknown argument '" + arg + "' (see gpio-cycle-diagnose(1))"),
          std::cerr);
      return 2;
    }
    options.service = options.service || arg == "--service";
    if (option != std::end(valued)) {
      *option->second = args[++i];
    }
  }
  return std::nullopt;
}

int run(std::span<char*> args) {
  Options options;
  if (const std::optional<int> status = parse(args, options)) {
    return *status;
  }
  const std::string runtime = tool::fromEnvironment("RUNTIME_DIRECTORY");
  const fs::path notes = runtime.empty() ? "/run/gpio-cycle" : runtime;
  // Under the unit, only a failed set-up is explained.
  if (options.service && (tool::fromEnvironment("EXIT_CODE") != "exited" ||
                          tool::fromEnvironment("EXIT_STATUS") != "2" || seenBefore(options, notes))) {
    return 0;
  }
  Cause cause = explain(options);
  if (!options.service) {
    if (cause.key.empty()) {
      const bool view = readFile(fs::path(options.header) / "lines").has_value();
      cause.said = "Pins " + pins() + " are exported" + (view ? " and the service's group may write them" : "") +
                   ": set-up should succeed.";
    }
    say(cause.said);
    if (!cause.more.empty()) {
      say(cause.more);
    }
    return cause.key.empty() || cause.key == "view" ? 0 : 1;
  }
  // Under the unit, which restarts gpio-cycle every 5 s for as long as set-up
  // fails: each cause is said once per boot (the runtime directory lives
  // until then). A cause that passes by itself gets its first line only.
  if (cause.key.empty()) {
    cause = {"ready", "Set-up failed, but pins " + pins() + " look ready now; the next start should succeed."};
  }
  std::error_code error;
  if (fs::exists(notes / ("said-" + cause.key), error)) {
    return 0;
  }
  std::ofstream(notes / ("said-" + cause.key)).flush();
  say(cause.said);
  if (cause.key != "no-chip" && cause.key != "not-writable" && !cause.key.starts_with("gone-") && !cause.more.empty()) {
    say(cause.more);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    return run(std::span(argv, static_cast<std::size_t>(argc)));
  } catch (const std::exception& error) {
    (void)std::fputs("gpio-cycle-diagnose: ", stderr);
    (void)std::fputs(error.what(), stderr);
    (void)std::fputs("\n", stderr);
    return 1;
  }
}
