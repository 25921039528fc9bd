// A plug-in with a thread of its own (the thread probe): its unload signal,
// run first thing at the unload, wakes the thread, which leaves the plug-in's
// code while the unload waits for threads inside; the plug-in then goes.
// Without the signal the thread stays inside, and the plug-in must stay.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "injector/os.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

HMODULE load_probe_with_its_thread_inside() {
  HMODULE probe = LoadLibraryA(testkit::beside_tests("thread_probe.dll").c_str());
  if (probe == nullptr) return nullptr;
  const auto worker_id = testkit::export_of<std::uint32_t (*)()>(probe, "probe_worker_id");
  const auto start = Clock::now();
  while (worker_id() == 0 && Clock::now() - start < std::chrono::seconds(10)) Sleep(1);
  return worker_id() != 0 ? probe : nullptr;
}

bool thread_ends_within(std::uint32_t id, std::chrono::seconds bound) {
  const auto start = Clock::now();
  while (injector::os::api().thread_exists(id)) {
    if (Clock::now() - start > bound) return false;
    Sleep(1);
  }
  return true;
}

TEST(UnloadSignal, WakesThePluginsOwnThreadWhichLeavesAndThePluginGoes) {
  standin::reset();
  HMODULE probe = load_probe_with_its_thread_inside();
  ASSERT_NE(probe, nullptr) << "the probe's thread started";
  const std::uint32_t worker = testkit::export_of<std::uint32_t (*)()>(probe, "probe_worker_id")();

  FreeLibrary(probe);
  EXPECT_FALSE(testkit::still_mapped(probe)) << "the thread left in time: the probe went";
  EXPECT_THAT(standin::host().debug_notes,
              testing::Not(testing::Contains(testing::HasSubstr("stays loaded"))));
  EXPECT_TRUE(thread_ends_within(worker, std::chrono::seconds(10)))
      << "the thread ended once the unload was done";
}

TEST(UnloadSignal, WithoutItTheThreadStaysInsideAndThePluginStays) {
  standin::reset();
  HMODULE probe = load_probe_with_its_thread_inside();
  ASSERT_NE(probe, nullptr) << "the probe's thread started";
  testkit::export_of<void (*)()>(probe, "probe_forget_unload_signal")();

  FreeLibrary(probe);
  EXPECT_TRUE(testkit::still_mapped(probe)) << "a thread stayed inside: the probe stays";
  EXPECT_THAT(standin::host().debug_notes,
              testing::Contains(testing::HasSubstr("a thread of the game was still inside it")));
}

}  // namespace
