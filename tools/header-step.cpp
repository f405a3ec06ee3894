// gpio-cycle-header: the root step before each start of gpio-cycle. It
// exports the board's header GPIO 25, 24, 17 and 27, gives the service's
// group write access to those four lines' direction and to the two outputs'
// value, and to nothing else, and builds the view of /sys/class/gpio that the
// service mounts for the program: a directory in which gpio25, gpio24, gpio17
// and gpio27 are links to those lines, and export and unexport lead to
// /dev/null. The program then finds its pins where it looks for them and
// needs no write access to export. Which lines they are is the header
// library's rule (header/). See gpio-cycle-header(8).
//
//   gpio-cycle-header --service   the step before each start of the service
//   gpio-cycle-header --run       builds the view and runs gpio-cycle in it
//   gpio-cycle-header --revoke    takes back what the last start granted
//   --sysfs DIR                   look at DIR instead of /sys/class/gpio
//   --header-dir DIR              keep the view and notes in DIR instead of
//                                 /run/gpio-cycle-header
//   --group GROUP                 the service's group (gpio-cycle)
//
// Its notes in the run directory, which only root can write: lines and
// chips (tools/tool.hpp), the view (gpio), the files granted (granted, a
// resolved path a line), and for the restart policy the service's restart
// count (restarts), a cause no start mends and how often it was found in a
// row (unmendable), how many starts in a row found a line held (held), and
// the last thing said (said).

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <span>
#include <thread>

#include "header/header.hpp"
#include "pins.hpp"
#include "tools/tool.hpp"

namespace {

namespace fs = std::filesystem;
using header::readFile;

// Starts in a row, a few seconds apart, that find a cause no retry mends
// before the service stops trying (about a minute).
constexpr int kPatience = 12;
// How long after boot a GPIO chip may still come (its driver a module that
// loads late, or the header's chip registering after another), in seconds:
// until then no cause counts toward giving up.
constexpr long kPatientFor = 300;

enum class Mode { none, service, run, revoke };

struct Options {
  Mode mode = Mode::none;
  fs::path gpio = "/sys/class/gpio";
  fs::path run = "/run/gpio-cycle-header";
  std::string group = "gpio-cycle";
};

// The header's pins and how set-up went for each: "exported", "taken" (it
// was exported already), "refused", "skipped" (after a pin that failed), or
// why there is no line.
struct Entry {
  std::uint32_t pin = 0;
  std::optional<header::Line> line;
  std::string state;
};

class Step {
 public:
  explicit Step(Options options) : options_(std::move(options)) {}
  int run();
  int revoke();

 private:
  void say(const std::string& text) const;
  void tell(const std::string& text) const;
  void unmendable(const std::string& cause, long booted) const;
  [[nodiscard]] std::string note(const std::string& name) const { return readFile(options_.run / name).value_or(""); }
  void write(const std::string& name, const std::string& text) const;
  void remove(const std::string& name) const;
  [[nodiscard]] bool runDirectory() const;
  [[nodiscard]] bool ownRestart() const;
  [[nodiscard]] long sinceBoot() const;
  [[nodiscard]] std::optional<fs::path> lineDir(const header::Tree& tree, const header::Line& line) const;
  void setUp(const header::Tree& tree, const header::Header& found, std::vector<Entry>& entries,
             std::vector<fs::path>& dirs, std::string& failed) const;
  [[nodiscard]] std::string grant(const std::vector<fs::path>& dirs) const;
  void writeNotes(const header::Tree& tree, const std::vector<Entry>& entries) const;
  void report(const header::Tree& tree, const header::Header& found, const std::vector<Entry>& entries,
              const std::string& failed, const std::string& ungiven, std::uint32_t held, long booted) const;
  [[noreturn]] void runProgram(bool view) const;

  Options options_;
};

// Runs a program found in PATH, its standard error discarded; its standard
// output, or none where it could not run or failed.
std::optional<std::string> command(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::array<int, 2> pipe{};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions{};
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The environment as it is: PATH finds systemctl and udevadm.
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), ::environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string out;
  std::array<char, 4096> chunk{};
  for (ssize_t got = 0; error == 0 && (got = ::read(pipe[0], chunk.data(), chunk.size())) != 0;) {
    if (got < 0 && errno != EINTR) {
      break;
    }
    out.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  ::close(pipe[0]);
  int status = 0;
  while (error == 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (error != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out.substr(0, out.find('\n'));
}

std::string systemdProperty(const std::string& property, const std::string& unit) {
  return command({"systemctl", "show", "-P", property, unit}).value_or("");
}

// Standard output is the journal's stream that systemd gave this unit.
bool toJournal() {
  struct stat status {};
  return ::fstat(STDOUT_FILENO, &status) == 0 &&
         tool::fromEnvironment("JOURNAL_STREAM") == std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// One line for the board's owner. Under the service it goes to the journal
// as gpio-cycle.service's, so that `journalctl -u gpio-cycle` shows it among
// the program's own lines; elsewhere to standard output. Only printable ASCII
// goes out: kernel text cannot forge a line or a field.
void Step::say(const std::string& text) const {
  std::string shown = text;
  std::ranges::replace_if(
      shown, [](char c) { return c < ' ' || c > '~'; }, '?');
  if (options_.mode == Mode::service && toJournal() &&
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): sd_journal_send(3) is variadic
      ::sd_journal_send("MESSAGE=%s", shown.c_str(), "SYSLOG_IDENTIFIER=gpio-cycle-header",
                        "OBJECT_SYSTEMD_UNIT=gpio-cycle.service", nullptr) == 0) {
    return;
  }
  tool::say(shown);
  std::cout.flush();
}

// Says it, unless it is what the service's last start said (by hand,
// always).
void Step::tell(const std::string& text) const {
  if (options_.mode == Mode::service && note("said") == text + '\n') {
    return;
  }
  say(text);
  write("said", text + '\n');
}

void Step::write(const std::string& name, const std::string& text) const {
  const fs::path path = options_.run / name;
  std::ofstream(path.string() + ".new", std::ios::trunc) << text;
  std::error_code error;
  fs::rename(path.string() + ".new", path, error);
}

void Step::remove(const std::string& name) const {
  std::error_code error;
  fs::remove(options_.run / name, error);
}

// A cause that no start will mend. Under the service, once the board is
// minutes past boot, $kPatience starts in a row that find the same cause stop
// the service; the count lives in the run directory until the next boot or a
// start by anyone but the service itself.
void Step::unmendable(const std::string& cause, long booted) const {
  if (options_.mode != Mode::service) {
    return;
  }
  if (booted < kPatientFor) {
    remove("unmendable");
    return;
  }
  const std::string last = note("unmendable");
  const std::size_t newline = last.find('\n');
  const bool same = newline != std::string::npos && last.substr(newline + 1) == cause + '\n';
  const int count = (same ? static_cast<int>(header::number(last).value_or(0)) : 0) + 1;
  if (count < kPatience) {
    write("unmendable", std::to_string(count) + '\n' + cause + '\n');
    return;
  }
  remove("unmendable");
  remove("said");
  say("gpio-cycle cannot set up here (" + cause + "): the service stops trying after " + std::to_string(kPatience) +
      " starts. Once that is mended: sudo systemctl start gpio-cycle");
  (void)command({"systemctl", "--no-block", "stop", "gpio-cycle.service"});
}

// This start is one of the service's own restarts. systemd counts them
// (NRestarts): one more each time it schedules one, and back to 0 once the
// service starts by anyone else's doing, after this step (until then the
// count may still be the last one). The step notes the count that each of
// the service's own restarts found, and 0 at any other start. So a restart
// finds a count above 0 other than the noted one; a start by hand finds 0,
// or the count noted at the last restart. A second run for the same start,
// or one that cannot read the count, is taken for a start by hand: it
// begins anew, and the next restart counts again from there.
bool Step::ownRestart() const {
  const std::optional<std::uint32_t> count = header::number(systemdProperty("NRestarts", "gpio-cycle.service"));
  const std::optional<std::uint32_t> noted = header::number(note("restarts"));
  const bool own = count && *count > 0 && count != noted;
  write("restarts", (own ? std::to_string(*count) : "0") + '\n');
  return own;
}

// The exported line's entry in the sysfs GPIO directory: CHIP/gpioOFFSET
// where the kernel exports per chip, else gpioNUMBER.
fs::path entryOf(const fs::path& gpio, const header::Tree& tree, const header::Line& line) {
  return tree.perChip ? gpio / line.chip / ("gpio" + std::to_string(line.offset))
                      : gpio / ("gpio" + std::to_string(line.number.value_or(0)));
}

// The exported line's own directory, resolved once: none unless it is a
// directory of the expected name inside the device of the chip that was
// found to hold it. Nothing else is ever linked into the view or granted.
std::optional<fs::path> Step::lineDir(const header::Tree& tree, const header::Line& line) const {
  const header::Chip& chip = *std::ranges::find(tree.chips, line.chip, &header::Chip::name);
  const fs::path entry = entryOf(options_.gpio, tree, line);
  std::error_code error;
  const fs::path dir = fs::canonical(entry, error);
  const std::string inside = chip.device.string() + "/";
  if (error || chip.device.empty() || dir.filename() != entry.filename() || !dir.string().starts_with(inside) ||
      !fs::is_directory(dir, error)) {
    return std::nullopt;
  }
  return dir;
}

// Writes `text` to the file `path` names, which must be a regular file.
bool writeTo(const fs::path& path, const std::string& text) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) is variadic
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat status {};
  const bool ok = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                  ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    ::close(fd);
  }
  return ok;
}

// The header's lines in gpio-cycle's order, exported (or taken as found),
// linked into the view. As gpio-cycle does, stop at the first that fails:
// the view then lacks that pin, and gpio-cycle exits 2 there.
void Step::setUp(const header::Tree& tree, const header::Header& found, std::vector<Entry>& entries,
                 std::vector<fs::path>& dirs, std::string& failed) const {
  const fs::path view = options_.run / "gpio.new";
  for (const header::Pin& pin : found.pins) {
    Entry& entry = entries.emplace_back(Entry{pin.gpio, std::nullopt, "skipped"});
    if (!failed.empty()) {
      continue;
    }
    if (const auto* failure = std::get_if<header::Failure>(&pin.result)) {
      entry.state = tool::stateOf(failure->reason);
      failed = header::why(pin.gpio, *failure);
      continue;
    }
    const auto& line = std::get<header::Line>(pin.result);
    entry.line = line;
    std::error_code error;
    entry.state = fs::exists(entryOf(options_.gpio, tree, line), error) ? "taken" : "exported";
    if (entry.state == "exported") {
      (void)(tree.perChip ? writeTo(options_.gpio / line.chip / "export", std::to_string(line.offset))
                          : writeTo(options_.gpio / "export", std::to_string(line.number.value_or(0))));
    }
    const std::optional<fs::path> dir = lineDir(tree, line);
    if (dir) {
      fs::create_symlink(*dir, view / ("gpio" + std::to_string(pin.gpio)), error);
      dirs.push_back(*dir);
      continue;
    }
    const std::string place = line.chip + " line " + std::to_string(line.offset);
    entry.state = "refused";
    failed = "the kernel refused to export GPIO" + std::to_string(pin.gpio) + ", " +
             (line.number ? "line " + std::to_string(*line.number) + " (" + place + ")" : place) +
             ": a driver or another program holds it";
  }
}

// `path` opened read-only as the regular file it names, no link followed on
// the way (what the descriptor leads to is the path itself); -1 otherwise.
int openExactly(const fs::path& path) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) is variadic
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat status {};
  std::error_code error;
  if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error) == path) {
    return fd;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return -1;
}

// Takes back the service's group's write access to a file the step gave it
// (`gid` its group): root's group again, and no group write. A file that is
// not plainly there, or whose group someone has changed since, is left
// alone.
void takeBack(const fs::path& path, gid_t gid) {
  const int fd = openExactly(path);
  struct stat status {};
  // The group's write access first: that is what counts. Where either
  // fails, the file was not the step's to take back.
  if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_gid == gid && ::fchmod(fd, status.st_mode & 07757) == 0) {
    (void)!::fchown(fd, static_cast<uid_t>(-1), 0);
  }
  if (fd >= 0) {
    ::close(fd);
  }
}

// The service's group may write the lines' direction, and the outputs'
// value; what an earlier start granted and this one does not goes back to
// root's group, read-only for it. Returns the first file it could not give,
// or nothing.
std::string Step::grant(const std::vector<fs::path>& dirs) const {
  const std::optional<gid_t> gid = tool::groupId(options_.group);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (const std::string& name : tool::serviceFiles(gpio_cycle::kPins[i].pin)) {
      files.push_back(dirs[i] / name);
    }
  }
  std::istringstream before(note("granted"));
  for (std::string path; gid && std::getline(before, path);) {
    if (std::ranges::count(files, fs::path(path)) == 0) {
      takeBack(path, *gid);
    }
  }
  std::string granted;
  std::string failed;
  for (const fs::path& file : files) {
    const int fd = gid ? openExactly(file) : -1;
    struct stat status {};
    const bool given = fd >= 0 && ::fstat(fd, &status) == 0 && ::fchown(fd, static_cast<uid_t>(-1), *gid) == 0 &&
                       ::fchmod(fd, (status.st_mode & 07777) | S_IWGRP) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
    granted += given ? file.string() + '\n' : "";
    if (!given && gid && failed.empty()) {
      failed = file.string();
    }
  }
  write("granted", granted);
  return failed;
}

// gpio-cycle beside this program, in a mount namespace of its own where the
// view (if any) is mounted over the sysfs GPIO directory.
void Step::runProgram(bool view) const {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  std::string program = (self.parent_path() / "../bin/gpio-cycle").lexically_normal().string();
  const std::string mounted = (options_.run / "gpio").string();
  if (view && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount(mounted.c_str(), options_.gpio.c_str(), nullptr, MS_BIND, nullptr) != 0)) {
    say("gpio-cycle-header: cannot mount the view over " + options_.gpio.string() + ": " +
        std::generic_category().message(errno));
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): one thread
  }
  std::array<char*, 2> argv{program.data(), nullptr};
  ::execv(program.c_str(), argv.data());
  say("gpio-cycle-header: cannot run " + program + ": " + std::generic_category().message(errno));
  std::exit(1);  // NOLINT(concurrency-mt-unsafe): one thread
}

// The lines given, for people.
std::string given(const std::vector<Entry>& entries) {
  std::vector<header::Line> lines;
  for (const Entry& entry : entries) {
    if (entry.state == "exported" || entry.state == "taken") {
      lines.push_back(*entry.line);
    }
  }
  return lines.empty() ? "no line" : tool::describe(lines);
}

// The run directory is root's: nothing in it comes from anyone else. False
// (and said why) where it cannot be used.
bool Step::runDirectory() const {
  std::error_code error;
  const fs::path& run = options_.run;
  const fs::file_status status = fs::symlink_status(run, error);
  if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status))) {
    say("gpio-cycle-header: " + run.string() + " is not a plain directory: not touching it; gpio-cycle sees " +
        options_.gpio.string() + " as it is.");
    return false;
  }
  fs::create_directories(run, error);
  if (error || ::chmod(run.c_str(), 0755) != 0) {
    say("gpio-cycle-header: cannot make " + run.string() + "; gpio-cycle sees " + options_.gpio.string() +
        " as it is.");
    return false;
  }
  fs::remove_all(run / "gpio.new", error);
  return true;
}

// This start's time on the monotonic clock, which counts from boot, in
// seconds; 0 but under the service, or where systemd does not say. systemd
// gives it in microseconds, a 64-bit number (a day after boot has 11 digits).
long Step::sinceBoot() const {
  if (options_.mode != Mode::service) {
    return 0;
  }
  const std::string started = systemdProperty("ExecMainStartTimestampMonotonic", "gpio-cycle-header.service");
  std::uint64_t microseconds = 0;
  const auto [end, error] = std::from_chars(started.data(), started.data() + started.size(), microseconds);
  if (error != std::errc{} || end != started.data() + started.size()) {
    return 0;
  }
  return static_cast<long>(microseconds / 1000000);
}

// The notes, each replaced whole, so that a reader never finds one half
// written or missing; then the view.
void Step::writeNotes(const header::Tree& tree, const std::vector<Entry>& entries) const {
  std::string lines;
  for (const Entry& entry : entries) {
    const std::string number = entry.line && entry.line->number ? std::to_string(*entry.line->number) : "-";
    lines += std::to_string(entry.pin) + ' ' + number + ' ' + (entry.line ? entry.line->chip : "-") + ' ' +
             (entry.line ? std::to_string(entry.line->offset) : "-") + ' ' + entry.state + '\n';
  }
  std::string chips;
  for (const header::Chip& chip : tree.chips) {
    chips += (chip.base ? std::to_string(*chip.base) : "-") + ' ' + (chip.count ? std::to_string(*chip.count) : "-") +
             ' ' + chip.name + ' ' + chip.label + '\n';
  }
  if (tree.chips.empty()) {
    remove("lines");
  } else {
    write("lines", lines);
  }
  write("chips", chips);
  std::error_code error;
  fs::remove_all(options_.run / "gpio", error);
  fs::rename(options_.run / "gpio.new", options_.run / "gpio", error);
}

int Step::run() {
  if (!runDirectory()) {
    return 0;
  }
  // The counts of failed starts go on only across the service's own
  // restarts: a start by anyone else (at boot, or by hand) begins them
  // anew, and says again what it finds.
  if (options_.mode != Mode::service || !ownRestart()) {
    for (const char* name : {"unmendable", "held", "said"}) {
      remove(name);
    }
  }
  const long booted = sinceBoot();
  const header::Tree tree = header::readTree(options_.gpio);
  std::error_code error;
  // Without sysfs GPIO there is nothing to export and no place to mount a
  // view: gpio-cycle sees what there is, and says so.
  if (!tree.exists) {
    for (const char* name : {"lines", "chips"}) {
      remove(name);
    }
    fs::remove_all(options_.run / "gpio", error);
    unmendable("no " + options_.gpio.string() + ": the kernel has no sysfs GPIO", booted);
    if (options_.mode == Mode::run) {
      runProgram(false);
    }
    return 0;
  }
  // A line another program or a driver holds may be let go: under the
  // service each start after one that found a line held waits longer before
  // it tries (5 s, then 10, 20, 40, and 55 s from then on, besides the
  // service's own 5 s between starts).
  const std::uint32_t held = header::number(note("held")).value_or(0);
  if (options_.mode == Mode::service && held > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(held > 4 ? 55 : 5 << (held - 1)));
  }
  const header::Header found = header::mapHeader(tree);
  const fs::path view = options_.run / "gpio.new";
  fs::create_directory(view, error);
  fs::create_symlink("/dev/null", view / "export", error);
  fs::create_symlink("/dev/null", view / "unexport", error);
  std::vector<Entry> entries;
  std::vector<fs::path> dirs;
  std::string failed;
  if (!tree.chips.empty()) {
    setUp(tree, found, entries, dirs, failed);
  }
  // udev first handles the exports' events, so that no other rule that runs
  // for them undoes the grant afterwards.
  if (!dirs.empty() && fs::exists("/run/udev/control", error)) {
    (void)command({"udevadm", "settle", "--timeout=10"});
  }
  const std::string ungiven = grant(dirs);
  writeNotes(tree, entries);
  report(tree, found, entries, failed, ungiven, held, booted);
  if (options_.mode == Mode::run) {
    runProgram(true);
  }
  return 0;
}

// What this start found, said once, and the restart policy's counts.
void Step::report(const header::Tree& tree, const header::Header& found, const std::vector<Entry>& entries,
                  const std::string& failed, const std::string& ungiven, std::uint32_t held, long booted) const {
  const bool refused = std::ranges::any_of(entries, [](const Entry& entry) { return entry.state == "refused"; });
  const std::string before = " Before it: " + given(entries) + ".";
  const std::string patient = "the service tries again, less often as time goes on (once a minute at most).";
  if (tree.chips.empty()) {
    // Early in boot no GPIO driver has registered its chip yet: a later
    // start will find it. A chip that has not come minutes after boot (a
    // kernel with no driver for this board's GPIO) is not coming.
    remove("held");
    if (options_.mode == Mode::service && booted >= kPatientFor) {
      tell("gpio-cycle-header: no GPIO chip in " + options_.gpio.string() + " " + std::to_string(booted / 60) +
           " minutes after boot: this kernel has no driver for this board's GPIO lines.");
    }
    unmendable("no GPIO chip in " + options_.gpio.string() + " minutes after boot", booted);
  } else if (refused || !ungiven.empty()) {
    // Held, or not the step's to give: said once, and tried again less
    // often, never announced as success.
    remove("unmendable");
    if (options_.mode == Mode::service) {
      write("held", std::to_string(held + 1) + '\n');
    }
    tell(refused ? "gpio-cycle-header: " + failed + "; gpio-cycle will stop there, and " + patient + before
                 : "gpio-cycle-header: cannot give " + ungiven + " to group " + options_.group +
                       "; gpio-cycle cannot set up its pins, and " + patient);
  } else if (!failed.empty()) {
    remove("held");
    tell("gpio-cycle-header: " + failed + "; gpio-cycle will stop there." + before);
    unmendable(failed, booted);
  } else {
    remove("unmendable");
    remove("held");
    tell("Header GPIO " + tool::pins() + " are " + given(entries) + tool::foundBy(found.how) +
         ": gpio-cycle sees them as " + tool::pins("gpio") + ".");
  }
}

// When the package is removed: the service's group may write none of the
// lines any longer.
int Step::revoke() {
  (void)grant({});
  remove("granted");
  return 0;
}

constexpr const char* kUsage =
    "usage: gpio-cycle-header --service | --run | --revoke [--sysfs DIR] [--header-dir DIR] [--group GROUP]";

// A wrong argument, said: the status to exit with.
int wrong(const std::string& problem) {
  tool::say("gpio-cycle-header: " + problem, std::cerr);
  return 2;
}

// The options; a status to exit with where they say so.
std::optional<int> parse(std::span<char*> args, Options& options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "-h" || arg == "--help") {
      tool::say(kUsage);
      return 0;
    }
    if (arg == "--service" || arg == "--run" || arg == "--revoke") {
      options.mode = arg == "--service" ? Mode::service : arg == "--run" ? Mode::run : Mode::revoke;
      continue;
    }
    const bool valued = arg == "--sysfs" || arg == "--header-dir" || arg == "--group";
    if (!valued) {
      return wrong("unknown argument '" + arg + "' (" + kUsage + ")");
    }
    if (i + 1 == args.size() || std::string_view(args[i + 1]).empty()) {
      return wrong(arg + " needs a value");
    }
    const std::string value = args[++i];
    if (arg == "--sysfs") {
      options.gpio = value;
    } else if (arg == "--header-dir") {
      options.run = value;
    } else {
      options.group = value;
    }
  }
  if (options.mode == Mode::none) {
    tool::say(kUsage, std::cerr);
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    Options options;
    if (const std::optional<int> status = parse(std::span(argv, static_cast<std::size_t>(argc)), options)) {
      return *status;
    }
    if (options.mode == Mode::run && ::geteuid() != 0) {
      tool::say(
          "gpio-cycle-header --run needs root: it exports lines and mounts the view (sudo gpio-cycle-header "
          "--run)",
          std::cerr);
      return 1;
    }
    Step step(options);
    return options.mode == Mode::revoke ? step.revoke() : step.run();
  } catch (const std::exception& error) {
    tool::say(std::string("gpio-cycle-header: ") + error.what(), std::cerr);
    return 1;
  }
}
