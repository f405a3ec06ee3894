// The board's header lines in a sysfs GPIO tree (/sys/class/gpio): the tree
// read into plain data, and which of its lines are the header's GPIOs of
// gpio_cycle::kPins. The header step and the diagnosis share this rule.
//
// sysfs numbers a line as its chip's base plus its offset; on a Raspberry Pi
// with a current kernel the SoC's chip starts at 512, so header GPIO25 is line
// 537. The header is a Raspberry Pi header controller, known by its
// device-tree compatible (its line n is the header's GPIO n); else the lines
// that the device tree names "GPIOn"; else the lines by number. All of the
// header's lines come from one chip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace header {

// The legacy gpiochipBASE, whose global export takes base + offset, or the
// per-chip chipN (Linux 6.17 on), whose own export takes the offset.
enum class Interface { legacy, perChip };

struct Chip {
  std::string name;  // "gpiochip512", "chip0"
  Interface interface = Interface::legacy;
  // The number of line 0. A per-chip chip's is that of the one legacy chip of
  // the same device, label and count.
  std::optional<std::uint32_t> base;
  std::optional<std::uint32_t> count;   // ngpio
  std::string label;                    // printable ASCII, at most 40 characters
  std::filesystem::path device;         // resolved; empty where it does not resolve
  std::vector<std::string> compatible;  // the device-tree node's compatible strings
  std::vector<std::string> lineNames;   // its gpio-line-names by offset, no more than count
};

struct Tree {
  bool exists = false;
  bool perChip = false;     // the kernel has per-chip directories: the chips are those
  std::vector<Chip> chips;  // in the order of their numbers
};

// Reads files only, each of at most 64 KiB; what cannot be read is left
// empty or none.
Tree readTree(const std::filesystem::path& gpioDir);

// A whole file; none unless it is a regular file of at most 64 KiB. A FIFO in
// its place cannot hold the reader up.
std::optional<std::string> readFile(const std::filesystem::path& path);

// A text's first line as a decimal number: digits only, leading zeros
// allowed, at most 9 significant digits.
std::optional<std::uint32_t> number(std::string_view text);

// Why a line may be header GPIO n: its number is n, a chip names it "GPIOn",
// or it is a header controller's line n.
enum class Source { number, name, compatible };

struct Line {
  std::string chip;
  std::uint32_t offset = 0;
  std::optional<std::uint32_t> number;  // base + offset; none where the chip has no base
  Source source = Source::number;
  friend bool operator==(const Line&, const Line&) = default;
};

enum class Reason {
  noChip,     // no chip at all
  missing,    // by number: no chip's range holds it
  unnamed,    // by name or controller: no chip names GPIOn (and the controller has no line n)
  ambiguous,  // two or more candidates; with two header controllers, always
  noBase,     // its chip has no readable count, or is legacy without a readable base
  otherChip,  // its chip is not the header's
};

struct Failure {
  Reason reason = Reason::noChip;
  std::vector<Line> lines;  // ambiguous: the candidates; noBase, otherChip: the line
  std::string headerChip;   // otherChip: the chip of the first pin found on one
};

using Result = std::variant<Line, Failure>;

struct Pin {
  std::uint32_t gpio = 0;
  Result result;
};

enum class Method { none, compatible, name, number };

struct Found {
  Method method = Method::none;
  std::string compatible;  // compatible: the one header controller's string and chip
  std::string chip;
  bool named = false;  // compatible: the controller names its lines GPIOn as well
};

struct Header {
  Found how;
  std::vector<Pin> pins;  // in gpio_cycle::kPins' order
};

Header mapHeader(const Tree& tree);

// A failure in words, one line of printable ASCII: "no chip names GPIO25".
std::string why(std::uint32_t gpio, const Failure& failure);

}  // namespace header
