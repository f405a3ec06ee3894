// Reading a sysfs GPIO tree: each chip's attributes and its device's
// device-tree properties. It is the kernel's and the device tree's text, read
// as root: every read is bounded, and no text ever becomes a path.

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "header/header.hpp"

namespace header {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute holds a page at most, a GPIO node's property not much
// more: a larger file is none of theirs.
constexpr std::size_t kMaxFile = std::size_t{64} * 1024;

}  // namespace

// Opened without blocking, so that a FIFO in its place cannot hold us up.
std::optional<std::string> readFile(const fs::path& path) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) is variadic
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat status {};
  bool ok = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  std::string bytes;
  std::array<char, 4096> chunk{};
  while (ok) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0 || (got < 0 && errno != EINTR)) {
      ok = got == 0;
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    ok = bytes.size() <= kMaxFile;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return ok ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

namespace {

std::string_view firstLine(std::string_view bytes) { return bytes.substr(0, bytes.find('\n')); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first line as printable ASCII: a tab as a space, '"' as '\'', other
// bytes outside ' ' to '~' dropped; at most 40 characters.
std::string label(const fs::path& path) {
  std::string text;
  const std::string bytes = readFile(path).value_or("");
  for (const char c : firstLine(bytes)) {
    const char shown = c == '\t' ? ' ' : c == '"' ? '\'' : c;
    if (shown >= ' ' && shown <= '~' && text.size() < 40) {
      text += shown;
    }
  }
  return text;
}

// A device-tree string list as the kernel reads one: split at NUL bytes only,
// each string its exact bytes; a list whose last byte is not NUL is none.
std::vector<std::string> list(const fs::path& path) {
  std::vector<std::string> items;
  const std::string bytes = readFile(path).value_or("");
  for (std::string_view rest = bytes; !rest.empty() && bytes.back() == '\0';) {
    items.emplace_back(rest.substr(0, rest.find('\0')));
    rest.remove_prefix(items.back().size() + 1);
  }
  return items;
}

Chip readChip(const fs::path& dir, Interface interface) {
  Chip chip;
  chip.name = dir.filename().string();
  chip.interface = interface;
  if (interface == Interface::legacy) {
    chip.base = number(readFile(dir / "base").value_or(""));
  }
  chip.count = number(readFile(dir / "ngpio").value_or(""));
  chip.label = label(dir / "label");
  std::error_code error;
  chip.device = fs::canonical(dir / "device", error);  // empty on error
  chip.compatible = list(dir / "device/of_node/compatible");
  chip.lineNames = list(dir / "device/of_node/gpio-line-names");
  // The kernel names no more lines than the chip has.
  if (chip.count && chip.lineNames.size() > *chip.count) {
    chip.lineNames.resize(*chip.count);
  }
  return chip;
}

// The chips `names`, read in the order of their numbers.
std::vector<Chip> readChips(const fs::path& gpioDir, std::vector<std::string> names, Interface interface) {
  std::ranges::sort(names, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<Chip> chips;
  chips.reserve(names.size());
  for (const std::string& name : names) {
    chips.push_back(readChip(gpioDir / name, interface));
  }
  return chips;
}

}  // namespace

std::optional<std::uint32_t> number(std::string_view text) {
  text = firstLine(text);
  const bool digits = !text.empty() && std::ranges::all_of(text, isDigit);
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (!digits || text.size() > 9) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

Tree readTree(const fs::path& gpioDir) {
  Tree tree;
  std::error_code error;
  tree.exists = fs::is_directory(gpioDir, error);
  // The kernel's names of chips: chipN, gpiochipN.
  std::vector<std::string> perChip;
  std::vector<std::string> legacy;
  for (fs::directory_iterator it(gpioDir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t digits = name.starts_with("chip") ? 4 : name.starts_with("gpiochip") ? 8 : name.size();
    std::error_code ignored;
    if (digits < name.size() && std::ranges::all_of(name.substr(digits), isDigit) && it->is_directory(ignored)) {
      (digits == 4 ? perChip : legacy).push_back(name);
    }
  }
  tree.perChip = !perChip.empty();
  tree.chips = readChips(gpioDir, legacy, Interface::legacy);
  if (!tree.perChip) {
    return tree;
  }
  // A per-chip chip's lines have global numbers only through the legacy chip
  // of the same device, label and count: its base where there is exactly one
  // (two cannot be told apart).
  const std::vector<Chip> legacyChips = std::exchange(tree.chips, readChips(gpioDir, perChip, Interface::perChip));
  for (Chip& chip : tree.chips) {
    const auto same = [&chip](const Chip& other) {
      return !chip.device.empty() && other.device == chip.device && other.label == chip.label &&
             other.count == chip.count;
    };
    if (std::ranges::count_if(legacyChips, same) == 1) {
      chip.base = std::ranges::find_if(legacyChips, same)->base;
    }
  }
  return tree;
}

}  // namespace header
