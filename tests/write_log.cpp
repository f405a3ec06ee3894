// The write(2) interposer behind WriteLog: the unit tests are linked with
// -Wl,--wrap=write, so every write() call in the GPIO library and the tests
// comes here first.

#include <array>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "support.hpp"

// Records each write() made while a WriteLog exists into one shared vector guarded by a single
// mutex. While logging, writes to standard output are recorded but not printed, and every other
// write still reaches the real write(). WriteLog's constructor creates the vector and its
// destructor deletes it, so a Printed must be made after a WriteLog; it collects only the stdout
// text logged since it was made.
extern "C" ssize_t __real_write(int fd, const void* data, size_t size);  // NOLINT
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size);  // NOLINT

namespace testing_support {

namespace {

std::mutex logMutex;
// Null means no WriteLog exists: writes then go straight to the real write and nothing is
// recorded.
std::vector<WriteCall>* activeLog = nullptr;

std::string pathOf(int fd) {
  if (fd == STDOUT_FILENO) {
    return "stdout";
  }
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  // readlink adds no terminator, so the returned length sizes the string; on failure the /proc
  // link name stands in as the path.
  return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : link;
}

}  // namespace

WriteLog::WriteLog() {
  const std::lock_guard lock(logMutex);
  activeLog = new std::vector<WriteCall>();
}

WriteLog::~WriteLog() {
  const std::lock_guard lock(logMutex);
  delete activeLog;
  activeLog = nullptr;
}

std::vector<WriteCall> WriteLog::calls() const {
  const std::lock_guard lock(logMutex);
  return *activeLog;
}

std::vector<WriteCall> WriteLog::to(std::string_view suffix) const {
  std::vector<WriteCall> matching;
  // calls() returns a copy made under the lock, so its entries can be moved out.
  for (WriteCall& call : calls()) {
    if (call.path.ends_with(suffix)) {
      matching.push_back(std::move(call));
    }
  }
  return matching;
}

Printed::Printed() {
  const std::lock_guard lock(logMutex);
  if (activeLog == nullptr) {
    throw std::logic_error("Printed reads the write log: make a WriteLog first");
  }
  // Writes already logged are skipped by text().
  from_ = activeLog->size();
}

std::string Printed::text() const {
  std::string text;
  const std::lock_guard lock(logMutex);
  for (std::size_t i = from_; activeLog != nullptr && i < activeLog->size(); ++i) {
    text += (*activeLog)[i].path == "stdout" ? (*activeLog)[i].bytes : "";
  }
  return text;
}

}  // namespace testing_support

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {  // NOLINT
  using namespace testing_support;
  const auto at = std::chrono::steady_clock::now();
  const std::lock_guard lock(logMutex);
  const bool logged = activeLog != nullptr && !writingFixture;
  // A logged stdout write reports all size bytes written without printing them.
  const ssize_t result = logged && fd == STDOUT_FILENO ? static_cast<ssize_t>(size) : __real_write(fd, data, size);
  // errno is saved because pathOf and push_back may change it after the real write set it.
  const int saved = errno;
  if (logged) {
    activeLog->push_back({pathOf(fd), std::string(static_cast<const char*>(data), size), result, at});
  }
  errno = saved;
  return result;
}
