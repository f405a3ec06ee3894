// The header library on made-up sysfs GPIO trees in a temporary directory.

#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "header/header.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::TempDir;

// A chip as sysfs lays it out: the class entry NAME is a link to
// devices/DEVICE/gpio/NAME, whose device link leads back to DEVICE, which
// holds the device tree's of_node/compatible and of_node/gpio-line-names
// (one node for the chips of one DEVICE). An empty field leaves its file out.
struct FakeChip {
  // Fields in order: the class entry name, the base file text, the ngpio file text, then the
  // optional compatible list, line-name list, device directory (the name when empty) and label.
  // The first three have no default, so each initializer below gives at least those.
  std::string name, base, ngpio, compatible = {}, lineNames = {}, device = {}, label = {};
};

void layOut(const TempDir& dir, const FakeChip& chip) {
  // With device empty each chip gets its own devices/NAME. Chips given the same device share it,
  // and a chip with an empty compatible leaves an earlier chip's compatible file in place, as in
  // the per-chip cases where chip0 writes it first.
  const std::string device = "devices/" + (chip.device.empty() ? chip.name : chip.device);
  const std::string own = device + "/gpio/" + chip.name;
  dir.makeDir(own);
  // of_node is made even when both of its files are left out, so a reader finds the directory but
  // no compatible or names file.
  dir.makeDir(device + "/of_node");
  // The target is relative, so it resolves from the root: root/NAME leads to
  // root/devices/DEVICE/gpio/NAME.
  fs::create_directory_symlink(own, dir.root() / chip.name);
  // Resolved from devices/DEVICE/gpio/NAME, ../.. is devices/DEVICE, which the reading test
  // expects as the chip's canonical device.
  fs::create_directory_symlink("../..", dir.root() / own / "device");
  const std::pair<std::string, std::string> files[] = {{own + "/base", chip.base},
                                                       {own + "/ngpio", chip.ngpio},
                                                       {own + "/label", chip.label},
                                                       {device + "/of_node/compatible", chip.compatible},
                                                       {device + "/of_node/gpio-line-names", chip.lineNames}};
  for (const auto& [file, bytes] : files) {
    // An empty field writes no file, not an empty one, so a base of "" means there is no base file
    // at all.
    if (!bytes.empty()) dir.write(file, bytes);
  }
}

// "GPIOfrom" to "GPIOto", each followed by a NUL byte.
std::string gpioNames(int from, int to) {
  std::string list;
  // std::string + char appends the NUL as a byte. gpioNames(0, 1) is "GPIO0\0GPIO1\0", 12 bytes,
  // and with from 0 each name's index equals its line offset.
  for (int n = from; n <= to; ++n) list += "GPIO" + std::to_string(n) + '\0';
  return list;
}

// A pin's result in short: "gpiochip512:25=537", or the reason and its lines.
std::string shown(const header::Result& result) {
  const auto at = [](const header::Line& line) {
    // A line reads as chip:offset=number, with "-" when the library gave it no global number.
    return line.chip + ":" + std::to_string(line.offset) + "=" + (line.number ? std::to_string(*line.number) : "-");
  };
  if (const auto* line = std::get_if<header::Line>(&result)) return at(*line);
  const auto& failure = std::get<header::Failure>(result);
  // Indexed by the reason's underlying value, so this order has to follow the order of header's
  // reason enumerators.
  const char* const reasons[] = {"noChip", "missing", "unnamed", "ambiguous", "noBase", "otherChip"};
  std::string text = reasons[static_cast<int>(failure.reason)];
  // The failure's candidate lines follow its reason, such as the two lines of an ambiguous pin.
  for (const header::Line& line : failure.lines) text += " " + at(line);
  // The header's chip is shown only when the failure names one, as in "otherChip gpiochip600:1=601
  // (gpiochip512)".
  return text + (failure.headerChip.empty() ? "" : " (" + failure.headerChip + ")");
}

// The s suffix keeps the trailing NUL. A plain literal converted to std::string would stop at the
// NUL and lose the terminator that the lists need.
const std::string kBcm2835 = "brcm,bcm2835-gpio\0"s, kBcm2711 = "brcm,bcm2711-gpio\0"s,
                  kRp1 = "raspberrypi,rp1-gpio\0"s;
// Names GPIO0 to GPIO53, one for each line of a 54-line chip.
const std::string kPi3Names = gpioNames(0, 53);
// The explanation expected when no compatible, no name and no chip's base range yields GPIO25.
const std::string kMissing = "no GPIO line has number 25 and no chip names GPIO25";

struct MapCase {
  const char* what;
  std::vector<FakeChip> chips;
  // How the header was found (the one controller's compatible and chip), each
  // pin's result in the pin table's order, and the first failure in words.
  std::string expected;
};

// Shown by its name alone, in test lists and failures.
void PrintTo(const MapCase& test, std::ostream* out) { *out << test.what; }

const MapCase kMapCases[] = {
    {"virt board: one chip at base 0",
     {{"gpiochip0", "0\n", "32\n"}},
     "number: gpiochip0:25=25 gpiochip0:24=24 gpiochip0:17=17 gpiochip0:27=27"},
    {"Raspberry Pi 3, Linux 6.12",
     {{"gpiochip512", "512\n", "54\n", kBcm2835, kPi3Names}},
     "compatible brcm,bcm2835-gpio gpiochip512: gpiochip512:25=537 gpiochip512:24=536 gpiochip512:17=529 "
     "gpiochip512:27=539"},
    {"no chip", {}, "none: noChip noChip noChip noChip; there is no GPIO chip"},
    {"names up to GPIO25 only",
     {{"gpiochip512", "512\n", "54\n", "", gpioNames(0, 25)}},
     "name: gpiochip512:25=537 gpiochip512:24=536 gpiochip512:17=529 unnamed; no chip names GPIO27"},
    {"a header controller with fewer lines than GPIO27",
     {{"gpiochip512", "512\n", "27\n", kBcm2835}},
     "compatible brcm,bcm2835-gpio gpiochip512: gpiochip512:25=537 gpiochip512:24=536 gpiochip512:17=529 unnamed; "
     "no chip names GPIO27"},
    {"SoC without GPIO17 and an expander naming it",
     {{"gpiochip512", "512\n", "54\n", "", gpioNames(0, 16) + '\0' + gpioNames(18, 53)},
      {"gpiochip600", "600\n", "8\n", "", "\0GPIO17\0"s}},
     "name: gpiochip512:25=537 gpiochip512:24=536 otherChip gpiochip600:1=601 (gpiochip512) gpiochip512:27=539; "
     "GPIO17 would be gpiochip600 line 1, but the header's chip is gpiochip512: not mixing chips"},
    {"RP1 by compatible and an expander naming GPIO0 to GPIO31",
     {{"gpiochip571", "571\n", "54\n", "acme,bus\0"s + kRp1}, {"gpiochip625", "625\n", "32\n", "", gpioNames(0, 31)}},
     "compatible raspberrypi,rp1-gpio gpiochip571: ambiguous gpiochip571:25=596 gpiochip625:25=650 ambiguous "
     "gpiochip571:24=595 gpiochip625:24=649 ambiguous gpiochip571:17=588 gpiochip625:17=642 ambiguous "
     "gpiochip571:27=598 gpiochip625:27=652; GPIO25 could be gpiochip571 line 25 (a Raspberry Pi header controller "
     "by its compatible) or gpiochip625 line 25 (named GPIO25): not guessing"},
    {"two RP1 controllers",
     {{"gpiochip512", "512\n", "54\n", kRp1}, {"gpiochip600", "600\n", "20\n", kRp1}},
     "compatible: ambiguous gpiochip512:25=537 gpiochip600:25=625 ambiguous gpiochip512:24=536 gpiochip600:24=624 "
     "ambiguous gpiochip512:17=529 gpiochip600:17=617 ambiguous gpiochip512:27=539 gpiochip600:27=627; GPIO25 could "
     "be gpiochip512 line 25 or gpiochip600 line 25 (each a Raspberry Pi header controller by its compatible): not "
     "guessing"},
    {"a newline inside one compatible string",
     {{"gpiochip512", "512\n", "54\n", "acme,foo\nraspberrypi,rp1-gpio\0"s}},
     "number: missing missing missing missing; " + kMissing},
    {"lists without a final NUL",
     {{"gpiochip512", "512\n", "54\n", "brcm,bcm2835-gpio", kPi3Names.substr(0, kPi3Names.size() - 1)}},
     "number: missing missing missing missing; " + kMissing},
    {"more names than lines",
     {{"gpiochip0", "0\n", "24\n", "", gpioNames(0, 31)}, {"gpiochip24", "24\n", "8\n"}},
     "number: gpiochip24:1=25 gpiochip24:0=24 otherChip gpiochip0:17=17 (gpiochip24) gpiochip24:3=27; GPIO17 would "
     "be gpiochip0 line 17, but the header's chip is gpiochip24: not mixing chips"},
    {"names that are not quite GPIO25",
     {{"gpiochip0", "0\n", "32\n", "", "XGPIO25\0GPIO25 \0GPIO25\n\0"s}},
     "number: gpiochip0:25=25 gpiochip0:24=24 gpiochip0:17=17 gpiochip0:27=27"},
    {"a newline inside a name",
     {{"gpiochip512", "512\n", "54\n", "", "GPIO17\nGPIO25\0"s + gpioNames(1, 53)}},
     "name: gpiochip512:25=537 gpiochip512:24=536 gpiochip512:17=529 gpiochip512:27=539"},
    {"a name given twice",
     {{"gpiochip512", "512\n", "54\n", "", gpioNames(0, 29) + "GPIO25\0"s + gpioNames(31, 53)}},
     "name: ambiguous gpiochip512:25=537 gpiochip512:30=542 gpiochip512:24=536 gpiochip512:17=529 "
     "gpiochip512:27=539; GPIO25 is named by gpiochip512 line 25 and gpiochip512 line 30: not guessing"},
    {"a legacy chip without a base",
     {{"gpiochip9", "", "32\n", "", gpioNames(0, 31)}},
     "name: noBase gpiochip9:25=- noBase gpiochip9:24=- noBase gpiochip9:17=- noBase gpiochip9:27=-; gpiochip9 names "
     "GPIO25 but has no readable base or line count"},
    {"per-chip interface alone",
     {{"chip0", "", "54\n", kBcm2835}},
     "compatible brcm,bcm2835-gpio chip0: chip0:25=- chip0:24=- chip0:17=- chip0:27=-"},
    {"per-chip beside its legacy chip",
     {{"chip0", "", "58\n", kBcm2711, "", "soc", "bcm2711"},
      {"gpiochip512", "512\n", "58\n", "", "", "soc", "bcm2711"},
      {"gpiochip600", "600\n", "58\n", "", "", "soc", "other"},
      {"gpiochip700", "700\n", "58\n", "", "", "usb", "bcm2711"},
      {"gpiochip800", "800\n", "32\n", "", "", "soc", "bcm2711"}},
     "compatible brcm,bcm2711-gpio chip0: chip0:25=537 chip0:24=536 chip0:17=529 chip0:27=539"},
    {"two legacy chips of one device, label and count",
     {{"chip0", "", "58\n", kBcm2711, "", "soc", "bcm2711"},
      {"gpiochip512", "512\n", "58\n", "", "", "soc", "bcm2711"},
      {"gpiochip600", "600\n", "58\n", "", "", "soc", "bcm2711"}},
     "compatible brcm,bcm2711-gpio chip0: chip0:25=- chip0:24=- chip0:17=- chip0:27=-"},
};

// Each kMapCases entry runs once, laying its tree out in a fresh TempDir.
class MapHeader : public testing::TestWithParam<MapCase> {};

TEST_P(MapHeader, FindsTheHeaderLinesOrSaysWhyNot) {
  TempDir dir;
  for (const FakeChip& chip : GetParam().chips) layOut(dir, chip);
  const header::Header found = header::mapHeader(header::readTree(dir.root()));
  // Indexed by the method's underlying value, so this order has to follow the order of the method
  // enumerators.
  const char* const methods[] = {"none", "compatible", "name", "number"};
  std::string text = methods[static_cast<int>(found.how.method)], why;
  // The compatible and the chip are shown only when a header chip was found. With two matching
  // controllers none is found, and the text reads "compatible:".
  text += (found.how.chip.empty() ? "" : " " + found.how.compatible + " " + found.how.chip) + ":";
  for (const header::Pin& pin : found.pins) {
    text += " " + shown(pin.result);
    const auto* failure = std::get_if<header::Failure>(&pin.result);
    // Only the first failing pin's explanation is kept, so a case with several failures shows one
    // explanation.
    if (failure != nullptr && why.empty()) why = "; " + header::why(pin.gpio, *failure);
  }
  EXPECT_EQ(text + why, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, MapHeader, testing::ValuesIn(kMapCases),
                         [](const testing::TestParamInfo<MapCase>& test) {
                           std::string name = test.param.what;
                           // Test names may hold only letters, digits and underscores. The
                           // unsigned char cast keeps bytes above 127 from reaching isalnum as
                           // negative values.
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           return name;
                         });

TEST(ReadTree, ReadsNumbersLabelsAndListsAsTheKernelWritesThem) {
  // Base files' bytes, and the numbers read from them.
  const std::string bases[] = {
      "0600\n", "000000000999999999\n", "1000000000\n", "7\n8\n", "7", "12x\n", " 7\n", "-1\n", "\n", "", "0\n"};
  // Leading zeros read as decimal ("0600" is 600), reading stops at the first newline ("7\n8\n" is
  // 7), and a final newline is optional. 1000000000, a sign, a leading space, trailing junk and a
  // bare newline give no number. The empty entry writes no base file.
  const std::optional<std::uint32_t> numbers[] = {600, 999999999, {}, 7, 7, {}, {}, {}, {}, {}, 0};
  ASSERT_EQ(std::size(bases), std::size(numbers));
  TempDir dir;
  for (std::size_t i = 0; i < std::size(bases); ++i) {
    // Each base gets its own chip, gpiochipI, with one line.
    layOut(dir, {"gpiochip" + std::to_string(i), bases[i], "1\n"});
  }
  // Holds a control byte, a tab, double quotes, a 0xff byte, 40 letters and a newline, to show how
  // a label is cleaned.
  const std::string label = "pin\x01"s + "ctrl\t\"x\"\xff" + std::string(40, 'a') + "\nnext";
  layOut(dir, {"gpiochip99", "", "3\n", "", "a\nb\0\0c\0GPIO3\0"s, "", label});
  const header::Tree tree = header::readTree(dir.root());
  EXPECT_TRUE(tree.exists);
  EXPECT_FALSE(tree.perChip);
  ASSERT_EQ(tree.chips.size(), std::size(bases) + 1);
  for (std::size_t i = 0; i < std::size(bases); ++i) {
    // gpiochip10 comes after gpiochip9, though as text it sorts before gpiochip2.
    EXPECT_EQ(tree.chips[i].name, "gpiochip" + std::to_string(i));  // in the order of their numbers
    EXPECT_EQ(tree.chips[i].base, numbers[i]) << "base file " << testing::PrintToString(bases[i]);
  }
  const header::Chip& last = tree.chips.back();
  EXPECT_EQ(last.interface, header::Interface::legacy);
  // Expected: the control and 0xff bytes dropped, the tab turned into a space, the double quotes
  // into single ones, and the whole cut to 40 characters: 11 for "pinctrl 'x'" plus 29 letters.
  EXPECT_EQ(last.label, "pinctrl 'x'" + std::string(29, 'a'));
  // Names keep an inner newline and empty entries. The fourth name, GPIO3, lies past the 3 lines
  // and is dropped.
  EXPECT_EQ(last.lineNames, (std::vector<std::string>{"a\nb", "", "c"}));  // no more than its 3 lines
  // The device is the canonical target of the device link: devices/gpiochip99.
  EXPECT_EQ(last.device, fs::canonical(dir.root() / "devices/gpiochip99"));
}

TEST(ReadTree, PerChipDirectoriesStandForTheChips) {
  TempDir dir;
  layOut(dir, {"gpiochip512", "512\n", "54\n", "", "", "soc"});
  // chip0 shares the soc device with gpiochip512 and has the same 54 lines, and neither has a
  // label.
  layOut(dir, {"chip0", "", "54\n", "acme,foo\nraspberrypi,rp1-gpio\0"s, "", "soc"});
  const header::Tree tree = header::readTree(dir.root());
  EXPECT_TRUE(tree.perChip);
  // Once a per-chip entry exists, the legacy chip is not listed on its own.
  ASSERT_EQ(tree.chips.size(), 1U);
  EXPECT_EQ(tree.chips[0].name, "chip0");
  EXPECT_EQ(tree.chips[0].interface, header::Interface::perChip);
  // The per-chip entry takes its base from the legacy chip of the same device.
  EXPECT_EQ(tree.chips[0].base, 512U);
  // Only NULs split the compatible list, not a newline, so this stays one string.
  EXPECT_EQ(tree.chips[0].compatible, (std::vector<std::string>{"acme,foo\nraspberrypi,rp1-gpio"}));
  // A missing root reads as not existing. A directory without chip entries gives an empty chip
  // list.
  EXPECT_FALSE(header::readTree(dir.root() / "absent").exists);
  EXPECT_TRUE(header::readTree(dir.root() / "devices/soc/of_node").chips.empty());
}

}  // namespace
