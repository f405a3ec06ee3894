// Which lines of a GPIO tree are the header's, and why a pin has none, in
// words for a person.

#include <algorithm>
#include <array>
#include <utility>

#include "header/header.hpp"
#include "pins.hpp"

namespace header {

namespace {

// The controllers of a Raspberry Pi's header, on each of which the header's
// GPIO n is the controller's line n: the BCM2835 and BCM2711 (GPIO0 to 53 or
// 57) and the Pi 5's RP1 (Linux's pinctrl-rp1 puts bank 0, GPIO0 to 27,
// first). Known by an exact element of the compatible list, as drivers are.
constexpr std::array<std::string_view, 3> kControllers = {"brcm,bcm2835-gpio", "brcm,bcm2711-gpio",
                                                          "raspberrypi,rp1-gpio"};

std::string nameOf(std::uint32_t gpio) { return "GPIO" + std::to_string(gpio); }

// The compatible string by which `chip` is a header controller, or nothing.
std::string_view controllerCompatible(const Chip& chip) {
  for (const std::string& compatible : chip.compatible) {
    const auto* const known = std::ranges::find(kControllers, compatible);
    if (known != kControllers.end()) {
      return *known;
    }
  }
  return {};
}

// A per-chip chip's lines are exported by offset, a legacy chip's by number.
bool usable(const Chip& chip) { return chip.count && (chip.interface == Interface::perChip || chip.base); }

Line lineOf(const Chip& chip, std::uint32_t offset, Source source) {
  return {chip.name, offset, chip.base ? std::optional(*chip.base + offset) : std::nullopt, source};
}

// Every line that may be header GPIO `gpio`, each once.
std::vector<Line> candidates(const Tree& tree, Method method, const std::vector<const Chip*>& controllers,
                             std::uint32_t gpio) {
  std::vector<Line> found;
  const auto add = [&found](Line line) {
    const auto same = [&line](const Line& other) { return other.chip == line.chip && other.offset == line.offset; };
    if (std::ranges::none_of(found, same)) {
      found.push_back(std::move(line));
    }
  };
  // With two controllers either may be the header: each one's line n is a
  // candidate, even past its count, so that no pin is taken from either.
  for (const Chip* chip : controllers) {
    if (controllers.size() > 1 || !chip->count || gpio < *chip->count) {
      add(lineOf(*chip, gpio, Source::compatible));
    }
  }
  const std::string name = nameOf(gpio);
  for (const Chip& chip : tree.chips) {
    if (method == Method::number && chip.base && chip.count && gpio >= *chip.base && gpio - *chip.base < *chip.count) {
      add(lineOf(chip, gpio - *chip.base, Source::number));
    }
    for (std::size_t offset = 0; method != Method::number && offset < chip.lineNames.size(); ++offset) {
      if (chip.lineNames[offset] == name) {
        add(lineOf(chip, static_cast<std::uint32_t>(offset), Source::name));
      }
    }
  }
  return found;
}

// Header GPIO `gpio`. The header's chip is that of the first pin found on
// one; a later pin on another chip fails rather than mixing chips.
Result resolve(const Tree& tree, Method method, const std::vector<const Chip*>& controllers, std::uint32_t gpio,
               std::string& headerChip) {
  std::vector<Line> lines = candidates(tree, method, controllers, gpio);
  if (method == Method::none || lines.size() != 1) {
    const Reason reason = method == Method::none     ? Reason::noChip
                          : !lines.empty()           ? Reason::ambiguous
                          : method == Method::number ? Reason::missing
                                                     : Reason::unnamed;
    return Failure{reason, std::move(lines), ""};
  }
  if (headerChip.empty()) {
    headerChip = lines.front().chip;
  }
  if (lines.front().chip != headerChip) {
    return Failure{Reason::otherChip, std::move(lines), headerChip};
  }
  if (!usable(*std::ranges::find(tree.chips, lines.front().chip, &Chip::name))) {
    return Failure{Reason::noBase, std::move(lines), ""};
  }
  return std::move(lines.front());
}

std::string place(const Line& line) { return line.chip + " line " + std::to_string(line.offset); }

// Two or more candidates. Lines that are all named GPIOn, or all header
// controllers' lines, are said as the header step always said them.
std::string ambiguity(std::uint32_t gpio, const std::vector<Line>& lines) {
  const Source first = lines.empty() ? Source::number : lines.front().source;
  const bool alike = std::ranges::all_of(lines, [first](const Line& line) { return line.source == first; });
  const bool named = alike && first == Source::name;
  const auto note = [gpio](Source source) {
    return source == Source::compatible ? std::string("a Raspberry Pi header controller by its compatible")
           : source == Source::name     ? "named " + nameOf(gpio)
                                        : "numbered " + std::to_string(gpio);
  };
  std::string text = nameOf(gpio) + (named ? " is named by " : " could be ");
  for (const Line& line : lines) {
    text += (&line == &lines.front() ? "" : named ? " and " : " or ") + place(line);
    text += alike ? "" : " (" + note(line.source) + ")";
  }
  return text + (alike && !named ? " (each " + note(first) + ")" : "") + ": not guessing";
}

}  // namespace

Header mapHeader(const Tree& tree) {
  Header header;
  std::vector<const Chip*> controllers;
  for (const Chip& chip : tree.chips) {
    if (!controllerCompatible(chip).empty()) {
      controllers.push_back(&chip);
    }
  }
  const std::string first = nameOf(number(gpio_cycle::kPins[0].pin).value_or(0));
  const auto namesFirst = [&first](const Chip& chip) { return std::ranges::count(chip.lineNames, first) > 0; };
  Found& how = header.how;
  how.method = tree.chips.empty()                            ? Method::none
               : !controllers.empty()                        ? Method::compatible
               : std::ranges::any_of(tree.chips, namesFirst) ? Method::name
                                                             : Method::number;
  if (controllers.size() == 1) {
    how.compatible = controllerCompatible(*controllers.front());
    how.chip = controllers.front()->name;
    how.named = namesFirst(*controllers.front());
  }
  std::string headerChip;
  for (const gpio_cycle::PinSetup& setup : gpio_cycle::kPins) {
    const std::uint32_t gpio = number(setup.pin).value_or(0);
    header.pins.push_back(Pin{gpio, resolve(tree, how.method, controllers, gpio, headerChip)});
  }
  return header;
}

std::string why(std::uint32_t gpio, const Failure& failure) {
  const std::string name = nameOf(gpio);
  const Line line = failure.lines.empty() ? Line{} : failure.lines.front();
  std::string text;
  switch (failure.reason) {
    case Reason::noChip:
      text = "there is no GPIO chip";
      break;
    case Reason::missing:
      text = "no GPIO line has number " + std::to_string(gpio) + " and no chip names " + name;
      break;
    case Reason::unnamed:
      text = "no chip names " + name;
      break;
    case Reason::ambiguous:
      text = ambiguity(gpio, failure.lines);
      break;
    case Reason::noBase:
      text = line.chip +
             (line.source == Source::compatible ? ", a Raspberry Pi header controller by its compatible,"
                                                : " names " + name + " but") +
             " has no readable base or line count";
      break;
    case Reason::otherChip:
      text =
          name + " would be " + place(line) + ", but the header's chip is " + failure.headerChip + ": not mixing chips";
      break;
  }
  // Chip names are the kernel's: only printable ASCII goes out.
  std::ranges::replace_if(
      text, [](char c) { return c < ' ' || c > '~'; }, '?');
  return text;
}

}  // namespace header
