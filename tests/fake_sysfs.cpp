/*
 * Builds a throwaway directory laid out like an exported sysfs GPIO tree, runs the program against
 * it through the private-mount wrapper, and records what it writes. The constructor makes the
 * tree, with FIFOs for export and the two outputs' value attributes and plain files for the
 * inputs. start() forks and execs the program, then starts the monitor thread in watch(). That
 * thread cuts FIFO bytes into gpio::kRecordSize-byte records, timestamps them and stores them
 * under mutex_ for records() and the wait helpers. The destructor kills the program before it
 * joins the monitor and closes the descriptors.
 */
#include "fake_sysfs.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

using namespace std::chrono_literals;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

namespace {

// The private mount namespace's command line (tests/private-mounts): a tmpfs
// over /sys/class and, unless `tree` is empty, the tree at /sys/class/gpio.
std::vector<std::string> privateMounts(const std::string& tree) {
  // The wrapper's path comes first, so the words form a whole command line, with argv[0] being the
  // wrapper.
  std::vector<std::string> words{GPIO_CYCLE_PRIVATE_MOUNTS, "--tmpfs", "/sys/class"};
  if (!tree.empty()) {
    words.insert(words.end(), {"--bind", tree + ":/sys/class/gpio"});
  }
  // "--" ends the wrapper's own options, so the program path appended after it is not read as one.
  words.emplace_back("--");
  return words;
}

// Runs a shell command; its exit status (-1 when it could not run) and what
// it printed, without the last newline.
std::pair<int, std::string> runCommand(const std::string& command) {
  std::string said;
  // Only standard output is captured; sandboxCheck adds 2>&1 to get the wrapper's errors as well.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {-1, "cannot run " + command};
  }
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
    said += buffer.data();
  }
  const int status = ::pclose(pipe);
  // Every trailing newline is stripped, not only the last one.
  while (!said.empty() && said.back() == '\n') {
    said.pop_back();
  }
  // A command ended by a signal also gives -1, the same as one that could not be started.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

}  // namespace

SandboxCheck sandboxCheck() {
  // Evaluated once per test process, on the first call. The empty tree mounts only the tmpfs, and
  // `true` checks that the wrapper works at all.
  static const SandboxCheck result = [] {
    std::string command;
    for (const std::string& word : privateMounts("")) {
      command += word + " ";
    }
    const auto [status, said] = runCommand(command + "true 2>&1");
    return SandboxCheck{status, said};
  }();
  return result;
}

// Every direction starts as "in\n", so a test can tell a pin the program never set up from one it
// wrote.
FakeSysfs::FakeSysfs() {
  makeFifo("export");
  tree_.write("unexport", "");
  for (const char* pin : {"25", "24", "17", "27"}) {
    tree_.makeDir(std::string("gpio") + pin);
    tree_.write(std::string("gpio") + pin + "/direction", "in\n");
  }
  makeFifo("gpio25/value");
  makeFifo("gpio24/value");
  tree_.write("gpio17/value", "0\n");
  tree_.write("gpio27/value", "0\n");
}

// The program is killed first. Clearing running_ lets watch() leave within its 10 ms poll, and the
// join comes before any close so the thread never reads a closed descriptor.
FakeSysfs::~FakeSysfs() {
  stop();
  running_ = false;
  if (monitor_.joinable()) {
    monitor_.join();
  }
  for (const auto& [name, fd] : fds_) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

std::string FakeSysfs::start(const std::string& program) {
  // argv points into the strings of `words`, which stay alive until execv in the child.
  std::vector<std::string> words = privateMounts(tree_.root().string());
  words.push_back(program);
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int out[2];
  int status[2];
  // The status pipe is close-on-exec: a successful exec closes the child's end, and the parent's
  // read sees end-of-file. A failed exec writes "exec" into it first.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    return "pipe";
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    return "fork";
  }
  if (pid_ == 0) {
    // The program must not outlive a test that is killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      ::_exit(127);
    }
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    (void)!::write(status[1], "exec", 4);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(status[1]);
  // This blocks until the child has exec'd or exited, because the parent's own write end was
  // closed just above.
  char why[256] = {};
  const ssize_t got = ::read(status[0], why, sizeof why - 1);
  ::close(status[0]);
  if (got > 0) {
    return "could not start " + program + ": " + why;
  }
  // stdout has to be in fds_ before the monitor starts, because watch() copies fds_ only once, on
  // entry.
  fds_.emplace("stdout", out[0]);
  running_ = true;
  monitor_ = std::thread([this] { watch(); });
  return {};
}

void FakeSysfs::stop() {
  // Checking exitStatus() first avoids killing a pid that has already been reaped.
  if (pid_ > 0 && !exitStatus()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void FakeSysfs::closeOutput() {
  // The close itself is done by the monitor thread, which polls this flag. The wait gives up after
  // five seconds.
  closeOutput_ = true;
  waitUntil([this] { return outputClosed_.load(); }, 5s);
}

void FakeSysfs::signal(int number) const {
  if (pid_ > 0) {
    ::kill(pid_, number);
  }
}

std::optional<int> FakeSysfs::exitStatus() {
  if (!exitStatus_ && pid_ > 0) {
    int status = 0;
    // A pid can be reaped only once, so the result is cached. For example, SIGTERM is stored as
    // -15.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
  }
  return exitStatus_;
}

bool FakeSysfs::waitForExit(std::chrono::milliseconds timeout) {
  // Exited, and everything it printed has been read.
  return waitUntil([this] { return exitStatus().has_value() && outputClosed_; }, timeout);
}

std::vector<Record> FakeSysfs::records(const std::string& name) const {
  // Returns a copy taken under the lock, so the caller gets a stable snapshot while watch() keeps
  // appending.
  const std::lock_guard lock(mutex_);
  const auto found = received_.find(name);
  return found == received_.end() ? std::vector<Record>{} : found->second;
}

std::size_t FakeSysfs::count(const std::string& name) const { return records(name).size(); }

bool FakeSysfs::waitForRecords(const std::string& name, std::size_t n, std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return count(name) >= n; }, timeout);
}

std::string FakeSysfs::output() const {
  std::string text;
  for (const Record& chunk : records("stdout")) {
    text += chunk.bytes;
  }
  return text;
}

bool FakeSysfs::waitForSetUp() const {
  // Pins are set up in table order, so writing 27's direction is the last step of set-up.
  return waitUntil([&] { return tree_.read("gpio27/direction") == record("in"); }, 10s);
}

void FakeSysfs::setInput(const std::string& pin, const char* level) const {
  tree_.replace("gpio" + pin + "/value", std::string(level) + "\n");
}

bool FakeSysfs::press(const std::string& pin, std::chrono::milliseconds timeout) const {
  // The count is taken before the press, so records from an earlier cycle do not count as the new
  // one.
  const std::size_t seen = count("gpio25/value");
  setInput(pin, "1");
  const bool began = waitForRecords("gpio25/value", seen + 1, timeout);
  setInput(pin, "0");
  return began;
}

int FakeSysfs::openDescriptors() const {
  // The program has a value attribute open for a moment in every poll, so a
  // single look may catch one more, and on a busy machine it may be
  // descheduled with it open for a while: take the fewest of many looks over
  // a few hundred milliseconds.
  int fewest = -1;
  // About 200 looks with 1 ms sleeps, so at least 0.2 s in all. A single failed read gives -1.
  for (int look = 0; look < 200; ++look) {
    const int count = testing_support::openDescriptors(std::to_string(pid_));
    if (count < 0) {
      return -1;
    }
    fewest = fewest < 0 ? count : std::min(fewest, count);
    std::this_thread::sleep_for(1ms);
  }
  return fewest;
}

long FakeSysfs::statusField(const char* name) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The name must match at the start of the line; stol skips the spaces and stops before " kB".
    if (line.rfind(name, 0) == 0) {
      return std::stol(line.substr(std::strlen(name)));
    }
  }
  return -1;
}

double FakeSysfs::cpuSeconds() const {
  // The first field of /proc/PID/schedstat: nanoseconds spent on a CPU.
  std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
  // When schedstat cannot be read this stays -1e9 and comes out as -1 second.
  double nanoseconds = -1e9;
  schedstat >> nanoseconds;
  return nanoseconds / 1e9;
}

long FakeSysfs::residentKiB() const { return statusField("VmRSS:"); }
long FakeSysfs::peakResidentKiB() const { return statusField("VmHWM:"); }

void FakeSysfs::makeFifo(const std::string& relative) {
  const std::string path = tree_.path(relative);
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("mkfifo " + path);
  }
  // Held open for reading and writing, so the program's open never blocks.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("open " + path);
  }
  fds_.emplace(relative, fd);
}

void FakeSysfs::watch() {
  // These are parallel arrays: names[i] names polled[i].
  std::vector<pollfd> polled;
  std::vector<std::string> names;
  for (const auto& [name, fd] : fds_) {
    polled.push_back({fd, POLLIN, 0});
    names.push_back(name);
  }
  std::map<std::string, std::string> pending;
  while (running_) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (closeOutput_ && names[i] == "stdout" && polled[i].fd >= 0) {
        ::close(polled[i].fd);
        polled[i].fd = -1;
        // Set to -1 so the destructor does not close the descriptor a second time.
        fds_.at("stdout") = -1;
        outputClosed_ = true;
      }
    }
    // The 10 ms timeout limits how long a cleared running_ or a closeOutput request goes unseen.
    if (::poll(polled.data(), polled.size(), 10) <= 0) {
      continue;
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if ((polled[i].revents & (POLLIN | POLLHUP)) == 0) {
        continue;
      }
      char chunk[512];
      const ssize_t got = ::read(polled[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        if (got == 0) {
          // A descriptor of -1 is skipped by poll from now on.
          polled[i].fd = -1;  // the program's output closed
          outputClosed_ = names[i] == "stdout" || outputClosed_;
        }
        continue;
      }
      const std::lock_guard lock(mutex_);
      auto& list = received_[names[i]];
      if (names[i] == "stdout") {
        // Program output is kept one chunk per read, without splitting; output() joins the chunks.
        list.push_back({std::string(chunk, static_cast<std::size_t>(got)), now});
        continue;
      }
      // pending keeps a partial record across reads. For example, 12 bytes give one 8-byte record
      // stamped with this read's time, and 4 bytes wait for the next read.
      std::string& bytes = pending[names[i]];
      bytes.append(chunk, static_cast<std::size_t>(got));
      constexpr auto kRecord = static_cast<std::size_t>(gpio::kRecordSize);
      for (; bytes.size() >= kRecord; bytes.erase(0, kRecord)) {
        list.push_back({bytes.substr(0, kRecord), now});
      }
    }
  }
}

std::string checkPhases(const std::vector<OutputWrites>& outputs, std::size_t cycles) {
  // The writes as the boards record them, "<ns> S <pin> <level>", phase by
  // phase: on separate FIFOs the records of one phase arrive in either order.
  TempDir dir;
  std::string events;
  std::string lines;
  std::size_t most = 0;
  for (const OutputWrites& output : outputs) {
    lines += (lines.empty() ? "" : " ") + output.pin;
    most = std::max(most, output.writes.size());
  }
  // The outputs are interleaved round-robin: write i of each output in turn, in the order given,
  // which is the order the program writes them within a phase.
  for (std::size_t i = 0; i < most; ++i) {
    for (const OutputWrites& output : outputs) {
      if (i < output.writes.size()) {
        const Record& r = output.writes[i];
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(r.at.time_since_epoch()).count();
        // Only the record's first byte, the level, goes into the event line.
        events += std::to_string(ns) + " S " + output.pin + " " + r.bytes.substr(0, 1) + "\n";
      }
    }
  }
  dir.write("events", events);
  // Natively, with nothing emulated, a wake-up is late by milliseconds: the
  // check's tight bounds.
  const std::string command = "awk -v cycles=" + std::to_string(cycles) + " -v slack=0.45 -v lines='" + lines +
                              "' -f " + GPIO_CYCLE_PHASES_AWK + " " + dir.path("events");
  const auto [status, said] = runCommand(command);
  // A failed run or empty output becomes text that does not start with "ok ", so callers that
  // check that prefix report it as a failure.
  return status == 0 && !said.empty() ? said : "no answer from " + command;
}

std::vector<std::string> texts(const std::vector<Record>& records) {
  std::vector<std::string> result;
  result.reserve(records.size());
  for (const Record& r : records) {
    result.push_back(r.bytes);
  }
  return result;
}

}  // namespace testing_support
