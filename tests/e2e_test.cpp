// End-to-end tests of the real, unmodified gpio-cycle binary, run against a
// fake sysfs GPIO tree in a private mount namespace (see fake_sysfs.hpp).

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sysfs.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::checkPhases;
using testing_support::Clock;
using testing_support::FakeSysfs;
using testing_support::record;
using testing_support::Record;
using testing_support::sandboxCheck;
using testing_support::secondsBetween;
using testing_support::texts;
using testing_support::waitUntil;

constexpr const char* kBinary = GPIO_CYCLE_BINARY;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto [status, why] = sandboxCheck();
    if (status == 77) {
      GTEST_SKIP() << why;
    }
    ASSERT_EQ(status, 0) << why;
  }

  FakeSysfs sysfs;
};

// The shared check of the cycles (checkPhases) finds nothing wrong.
void expectPhasesOk(const std::vector<testing_support::OutputWrites>& outputs, std::size_t cycles) {
  const std::string phases = checkPhases(outputs, cycles);
  EXPECT_EQ(phases.rfind("ok ", 0), 0U) << phases;
}

// Checks that the output records hold `cycles` whole cycles: 25 high then
// 24 high for a second each, then both low for two seconds, every record
// exactly as written, the two outputs written together in every phase (in
// which order shows where they share one FIFO: see the terminated-mid-cycle
// test), and the phases up to the next cycle's first write, if one came, as
// long as they should be (the one check of the cycles that the boards use).
void expectCycles(const FakeSysfs& sysfs, std::size_t cycles) {
  const auto pin25 = sysfs.records("gpio25/value");
  const auto pin24 = sysfs.records("gpio24/value");
  ASSERT_GE(pin25.size(), 3 * cycles);
  ASSERT_GE(pin24.size(), 3 * cycles);
  const char* levels25[] = {"1", "0", "0"};
  const char* levels24[] = {"0", "1", "0"};
  for (std::size_t i = 0; i < 3 * cycles; ++i) {
    SCOPED_TRACE("output record " + std::to_string(i));
    EXPECT_EQ(pin25[i].bytes, record(levels25[i % 3]));
    EXPECT_EQ(pin24[i].bytes, record(levels24[i % 3]));
  }
  expectPhasesOk({{"25", pin25}, {"24", pin24}}, cycles);
}

// --- The tests -------------------------------------------------------------------

TEST_F(Program, SetsUpInTableOrderThenOneBriefPressGivesExactlyOneCycleWithTheInputsUnread) {
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForSetUp());

  // Exports in table order, one 8-byte record each, at least half a second
  // apart (each export waits before it writes the direction).
  const auto exports = sysfs.records("export");
  ASSERT_EQ(texts(exports), (std::vector{record("25"), record("24"), record("17"), record("27")}));
  for (std::size_t i = 1; i < exports.size(); ++i) {
    EXPECT_GT(secondsBetween(exports[i - 1].at, exports[i].at), 0.45);
  }
  EXPECT_EQ(sysfs.tree().read("gpio25/direction"), record("out"));
  EXPECT_EQ(sysfs.tree().read("gpio24/direction"), record("out"));
  EXPECT_EQ(sysfs.tree().read("gpio17/direction"), record("in"));

  // Nothing is driven while both inputs are low. The poll never pauses:
  // polling alone keeps the program on a CPU, where a pause of even a
  // hundredth of a second per poll would leave it all but idle.
  const double cpu = sysfs.cpuSeconds();
  EXPECT_FALSE(sysfs.waitForRecords("gpio25/value", 1, 1s));
  EXPECT_EQ(sysfs.count("gpio24/value"), 0U);
  EXPECT_TRUE(waitUntil([&] { return sysfs.cpuSeconds() - cpu >= 0.25; }, 5s))
      << "CPU seconds while polling: " << sysfs.cpuSeconds() - cpu;

  // A brief press: 50 ms, thousands of polls. On a busy machine the program
  // may have had no CPU for all of it, so the press lasts until it has had
  // 20 ms of CPU as well (a second at most): what counts is how many polls
  // it made, not how long the test waited.
  sysfs.setInput("17", "1");
  const double pressedAt = sysfs.cpuSeconds();
  std::this_thread::sleep_for(50ms);
  waitUntil([&] { return sysfs.cpuSeconds() - pressedAt >= 0.02; }, 1s);
  sysfs.setInput("17", "0");
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 1, 1s)) << "a brief press gave no cycle";

  // While the cycle runs, both inputs go away (unexported: a read would
  // count as active and print a message), and come back low before it ends.
  // The inputs are not read during a cycle, so none of this shows.
  std::filesystem::remove(sysfs.tree().path("gpio27/value"));
  std::filesystem::remove(sysfs.tree().path("gpio17/value"));
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 3, 5s));
  sysfs.setInput("27", "0");
  sysfs.setInput("17", "0");
  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 3, 5s));
  expectCycles(sysfs, 1);

  // The cycle ends two seconds after its last writes; watched until 3.5 s
  // after them, no second one follows.
  const auto watchedUntil = sysfs.records("gpio25/value").back().at + 3500ms;
  EXPECT_FALSE(waitUntil([&] { return sysfs.count("gpio25/value") > 3; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(watchedUntil - Clock::now())));
  EXPECT_EQ(sysfs.count("gpio24/value"), 3U);
  EXPECT_EQ(sysfs.output(), "");
  EXPECT_FALSE(sysfs.exitStatus().has_value());
}

TEST_F(Program, HeldInputGivesBackToBackCyclesAndSeventeenIsReadOnlyWhenTwentySevenIsLow) {
  // Pin 27 is held from the start and pin 17's value attribute is missing:
  // reading 17 would print a message. As long as 27 reads active it must not
  // be read at all.
  std::filesystem::remove(sysfs.tree().path("gpio17/value"));
  sysfs.setInput("27", "1");
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 4, 15s));
  EXPECT_EQ(sysfs.output(), "");

  // Released during the second cycle: when it ends, 27 reads low, 17 is read,
  // cannot be found, counts as active, and the message arrives at once.
  sysfs.setInput("27", "0");
  ASSERT_TRUE(waitUntil([&] { return !sysfs.output().empty(); }, 8s));
  EXPECT_EQ(sysfs.output(), "Kan bestand niet vinden of foutieve argumenten\n");
  // The third cycle follows the second without a gap as well.
  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 7, 8s));
  expectCycles(sysfs, 2);
}

TEST_F(Program, SetUpStopsAtTheFirstPinThatFailsAndLeavesTheRestUntouched) {
  // Pin 17's directory never appears after its export: no message, status 2.
  std::filesystem::remove_all(sysfs.tree().path("gpio17"));
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForExit(10s));
  EXPECT_EQ(sysfs.exitStatus(), 2);
  EXPECT_EQ(sysfs.output(), "");
  EXPECT_EQ(texts(sysfs.records("export")), (std::vector{record("25"), record("24"), record("17")}));
  EXPECT_EQ(sysfs.tree().read("gpio25/direction"), record("out"));
  EXPECT_EQ(sysfs.tree().read("gpio24/direction"), record("out"));
  EXPECT_EQ(sysfs.tree().read("gpio27/direction"), "in\n");
  EXPECT_EQ(sysfs.count("gpio25/value"), 0U);
}

TEST_F(Program, RefusedDirectionWriteEndsSetUpWithItsMessage) {
  std::filesystem::remove(sysfs.tree().path("gpio24/direction"));
  std::filesystem::create_symlink("/dev/full", sysfs.tree().path("gpio24/direction"));
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForExit(10s));
  EXPECT_EQ(sysfs.exitStatus(), 2);
  EXPECT_EQ(sysfs.output(), "Direction is niet gelukt!!\n");
  EXPECT_EQ(texts(sysfs.records("export")), (std::vector{record("25"), record("24")}));
  EXPECT_EQ(sysfs.tree().read("gpio17/direction"), "in\n");
  EXPECT_EQ(sysfs.tree().read("gpio27/direction"), "in\n");
}

// --- Faults a board can throw, and staying power ---------------------------------

TEST_F(Program, InputValueThatVanishesMakesCyclesUntilItComesBackWhetherOrNotItsOutputIsRead) {
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForSetUp());
  const int descriptors = sysfs.openDescriptors();

  // Someone unexports input 27: it cannot be read, counts as active, and
  // every poll of it says so.
  std::filesystem::remove(sysfs.tree().path("gpio27/value"));
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 1, 5s));
  ASSERT_TRUE(waitUntil([&] { return !sysfs.output().empty(); }, 2s));
  EXPECT_EQ(sysfs.output(), "Kan bestand niet vinden of foutieve argumenten\n");

  // The reader of its output goes away: once this cycle ends, the poll's
  // message goes to a pipe that no one reads. The write fails (EPIPE); the
  // cycles go on.
  sysfs.closeOutput();
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 4, 10s));

  // It comes back low: the cycle under way ends and no other follows.
  sysfs.setInput("27", "0");
  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 6, 8s));
  EXPECT_FALSE(sysfs.waitForRecords("gpio25/value", 7, 6s));
  EXPECT_FALSE(sysfs.exitStatus().has_value());
  EXPECT_EQ(sysfs.openDescriptors(), descriptors);
}

TEST_F(Program, OutputPinThatVanishesMidCycleIsSkippedSilentlyAndTheCycleRunsOn) {
  sysfs.setInput("27", "1");
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 1, 10s));

  // Pin 25 is unexported by someone else during the first phase: its writes
  // fail without a message, and the cycles run on, 24 written in every
  // phase and every phase as long as ever. It is back before the second
  // cycle's second phase.
  std::filesystem::rename(sysfs.tree().path("gpio25"), sysfs.tree().path("gpio25.gone"));
  const int descriptors = sysfs.openDescriptors();
  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 4, 8s));
  sysfs.setInput("27", "0");
  std::filesystem::rename(sysfs.tree().path("gpio25.gone"), sysfs.tree().path("gpio25"));

  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 6, 5s));
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 3, 1s));
  const auto pin24 = sysfs.records("gpio24/value");
  EXPECT_EQ(texts(pin24), (std::vector{record("0"), record("1"), record("0"), record("0"), record("1"), record("0")}));
  expectPhasesOk({{"24", pin24}}, 2);
  EXPECT_EQ(texts(sysfs.records("gpio25/value")), (std::vector{record("1"), record("0"), record("0")}));
  EXPECT_EQ(sysfs.output(), "");
  EXPECT_FALSE(sysfs.exitStatus().has_value());
  EXPECT_EQ(sysfs.openDescriptors(), descriptors);
}

TEST_F(Program, TerminatedMidCycleItLeavesPinsExportedAndOutputsAsTheyWere) {
  // Both outputs' value attributes are one FIFO here, so that their records
  // arrive in the order they were written.
  std::filesystem::remove(sysfs.tree().path("gpio24/value"));
  std::filesystem::create_hard_link(sysfs.tree().path("gpio25/value"), sysfs.tree().path("gpio24/value"));
  sysfs.setInput("17", "1");
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 4, 10s));
  sysfs.signal(SIGTERM);
  ASSERT_TRUE(sysfs.waitForExit(5s));
  EXPECT_EQ(sysfs.exitStatus(), -SIGTERM);

  // In each phase 25 was written first, then 24: 25 high and 24 low, then
  // 25 low and 24 high. Nothing was unexported, no direction changed, no
  // output written after the signal: they stay as the second phase left them.
  EXPECT_FALSE(waitUntil([&] { return sysfs.count("gpio25/value") > 4; }, 500ms));
  EXPECT_EQ(texts(sysfs.records("gpio25/value")), (std::vector{record("1"), record("0"), record("0"), record("1")}));
  EXPECT_EQ(sysfs.tree().read("unexport"), "");
  EXPECT_EQ(sysfs.records("export").size(), 4U);
  EXPECT_EQ(sysfs.tree().read("gpio25/direction"), record("out"));
  EXPECT_EQ(sysfs.output(), "");
}

TEST_F(Program, DescriptorsAndMemoryStayFlatWhilePollingAndCycling) {
  ASSERT_EQ(sysfs.start(kBinary), "");
  ASSERT_TRUE(sysfs.waitForSetUp());

  // Warm up: some polling and one cycle, so every code path has run once.
  ASSERT_TRUE(sysfs.press("17"));
  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 3, 8s));
  const int descriptors = sysfs.openDescriptors();
  const long resident = sysfs.residentKiB();
  ASSERT_GT(descriptors, 0);
  ASSERT_GT(resident, 0);

  // Two more cycles and a few seconds of polling: tens of thousands of opens
  // and reads. A descriptor or a few bytes leaked per poll would show.
  sysfs.setInput("27", "1");
  ASSERT_TRUE(sysfs.waitForRecords("gpio25/value", 7, 10s));
  sysfs.setInput("27", "0");
  ASSERT_TRUE(sysfs.waitForRecords("gpio24/value", 9, 8s));
  EXPECT_FALSE(sysfs.waitForRecords("gpio25/value", 10, 3s));
  EXPECT_EQ(sysfs.openDescriptors(), descriptors);
  EXPECT_LE(sysfs.residentKiB(), resident + 64);
  EXPECT_EQ(sysfs.output(), "");
}

}  // namespace
