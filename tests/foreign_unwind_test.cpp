// The game's routine, called from a plug-in's hook chain, left by an unwind
// of the game's own kind, which runs no code of the plug-in's: an SEH
// exception or a C++ exception of the game's runtime caught above the call
// site, or a longjmp. The plug-in's frame is gone with it; what it left in
// the thread's stack memory must not hold the plug-in's unload once the
// thread waits elsewhere, over that memory.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <string>
#include <thread>

#include "injector/frames.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

enum class Unwind { longjmp_out, seh_exception, cpp_exception_of_the_game };

// Where the game's thread catches what its routine throws, above the call
// site: a record of its own in the thread's list, whose handler goes back
// to the catching point with the C runtime's longjmp, which takes down the
// records inside it (the plug-in's among them) as the system's unwind does.
std::jmp_buf catching_point;
EXCEPTION_DISPOSITION __cdecl catch_everything(EXCEPTION_RECORD* exception, void*, CONTEXT*,
                                               void*) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  std::longjmp(catching_point, 1);
}

Unwind unwind_kind = Unwind::longjmp_out;

// The game's routine at the site: it never returns to its caller.
void leave_by_unwind() {
  switch (unwind_kind) {
    case Unwind::longjmp_out:
      std::longjmp(catching_point, 1);
    case Unwind::seh_exception:
      RaiseException(0xE0000042, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      break;
    case Unwind::cpp_exception_of_the_game: {
      // What the game's C++ runtime raises for a throw: its exception code
      // and its three parameters (magic, object, type information).
      static int thrown = 42;
      const ULONG_PTR parameters[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&thrown), 0};
      RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, parameters);
      break;
    }
  }
}

// One frame of the game that ends by the unwind; true when the game's
// thread came back to its catching point.
__attribute__((noinline)) bool frame_left_by_unwind(std::uintptr_t site) {
  struct Registration {
    void* next;
    void* handler;
  } registration{injector::first_frame(), reinterpret_cast<void*>(&catch_everything)};
  injector::set_first_frame(reinterpret_cast<injector::frame_record*>(&registration));
  const bool caught = setjmp(catching_point) != 0;
  if (!caught) testkit::run_event_site(site);
  injector::set_first_frame(static_cast<injector::frame_record*>(registration.next));
  return caught;
}

// Waits with a stretch of stack live over where the frames of that frame
// were, none of it written: what they left there stays as it was.
std::atomic<bool> waiting{false};
std::atomic<bool> may_go{false};
__attribute__((noinline)) void wait_over_the_old_frames() {
  volatile char stretch[64 * 1024];
  stretch[0] = 0;  // its far end, well below the old frames: the stretch is there
  (void)stretch[0];
  waiting = true;
  while (!may_go) Sleep(1);
}

struct UnwindCase {
  const char* name;
  const char* dll;
  std::uintptr_t site;
  Unwind unwind;
};
void PrintTo(const UnwindCase& c, std::ostream* out) { *out << c.name; }

class ForeignUnwind : public testing::TestWithParam<UnwindCase> {};

TEST_P(ForeignUnwind, LeavesNothingThatHoldsTheUnload) {
  standin::reset();
  unwind_kind = GetParam().unwind;
  HMODULE plugin = LoadLibraryA(testkit::beside_tests(GetParam().dll).c_str());
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(testkit::calls_into(GetParam().site, plugin));

  standin::host().on_callee = leave_by_unwind;
  std::atomic<bool> caught{false};
  std::thread game([&] {
    caught = frame_left_by_unwind(GetParam().site);
    wait_over_the_old_frames();
  });
  while (!waiting) Sleep(1);
  standin::host().on_callee = nullptr;
  EXPECT_TRUE(caught.load()) << "the game caught what its routine threw";

  const auto start = Clock::now();
  FreeLibrary(plugin);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  may_go = true;
  game.join();

  EXPECT_LT(took, 1.0) << "the unload did not wait for the thread";
  EXPECT_FALSE(testkit::still_mapped(plugin)) << "the plug-in went";
  const auto& notes = standin::host().debug_notes;
  EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [](const std::string& note) {
    return note.find("stays loaded") != std::string::npos;
  }));
  const testkit::SiteRun after = testkit::run_event_site(GetParam().site);
  EXPECT_EQ(after.callee_runs, 1);
  EXPECT_EQ(after.value, after.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, ForeignUnwind,
    testing::Values(
        UnwindCase{"aimcam_longjmp", "aimcam.dll", game::site::kFrameTick, Unwind::longjmp_out},
        UnwindCase{"aimcam_seh", "aimcam.dll", game::site::kFrameTick, Unwind::seh_exception},
        UnwindCase{"aimcam_cpp", "aimcam.dll", game::site::kFrameTick,
                   Unwind::cpp_exception_of_the_game},
        UnwindCase{"viewfix_longjmp", "viewfix.dll", game::site::kFrameEvent, Unwind::longjmp_out},
        UnwindCase{"viewfix_seh", "viewfix.dll", game::site::kFrameEvent, Unwind::seh_exception},
        UnwindCase{"viewfix_cpp", "viewfix.dll", game::site::kFrameEvent,
                   Unwind::cpp_exception_of_the_game}),
    [](const testing::TestParamInfo<UnwindCase>& info) { return std::string(info.param.name); });

}  // namespace
