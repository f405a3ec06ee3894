/*
 * Implements the file side of the test helpers: scoped temporary trees and a count of open
 * descriptors. Each TempDir makes a fresh directory named by a fixed prefix, the process id and a
 * random suffix, and removes it with its contents on destruction. The first TempDir of a process
 * first deletes such directories whose process is gone. Writes made through TempDir set
 * writingFixture while they run, so the write log can leave them out. openDescriptors counts the
 * entries of /proc/PROCESS/fd.
 */
#include "support.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTreePrefix = "gpio-cycle-test-";

// Removes the trees of test processes that are gone: a test killed on its
// timeout gets no chance to remove its own. Each tree's name carries the
// process that made it.
void removeOrphanedTrees() {
  std::error_code error;
  for (fs::directory_iterator it(fs::temp_directory_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kTreePrefix, 0) != 0) {
      continue;
    }
    // Parses the process id after the prefix, stopping at the '-' before mkdtemp's suffix:
    // gpio-cycle-test-4242-Ab12Cd gives 4242.
    const long owner = std::strtol(name.c_str() + kTreePrefix.size(), nullptr, 10);
    // Signal 0 only probes. ESRCH means there is no such process, while EPERM means one exists
    // under another user, so that tree stays.
    if (owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace

TempDir::TempDir() {
  // A function-local static runs the sweep once per process, at the first TempDir.
  static const bool swept = (removeOrphanedTrees(), true);
  (void)swept;
  std::string pattern =
      (fs::temp_directory_path() / (std::string(kTreePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp fills in the six Xs in place, which is why the pattern is a mutable string.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TempDir::makeDir(std::string_view relative) const { fs::create_directories(root_ / relative); }

void TempDir::write(std::string_view relative, std::string_view bytes) const {
  // writingFixture is thread_local, so only this thread's fixture writes are left out of the log.
  writingFixture = true;
  std::ofstream out(root_ / relative, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here makes the bytes go out while the flag is set. Left to the destructor, they would
  // be written after the flag is cleared and would show in the log.
  const bool written = static_cast<bool>(out.flush());
  writingFixture = false;
  if (!written) {
    throw std::runtime_error("cannot write " + path(relative));
  }
}

void TempDir::replace(std::string_view relative, std::string_view bytes) const {
  // The staging file sits beside the target, so the rename stays on one file system and swaps the
  // file in one step.
  const std::string staging = std::string(relative) + ".new";
  write(staging, bytes);
  fs::rename(root_ / staging, root_ / relative);
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path(relative));
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDir::exists(std::string_view relative) const {
  std::error_code ignored;
  // symlink_status does not follow links, so a link counts even when its target is absent.
  return fs::exists(fs::symlink_status(root_ / relative, ignored));
}

int openDescriptors(const std::string& process) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + process + "/fd", error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  // Gives -1 when the fd directory cannot be opened or listing it fails partway.
  return error ? -1 : count;
}

}  // namespace testing_support
