// Putting a site's bytes back while a game thread runs the site in a tight
// loop. A thread that met a mix of the old and the new bytes would run
// another instruction than either: a CALL with a stray displacement, or a
// JMP where a CALL was, each of which wrecks the caller's stack. A crash
// ends the process and fails the test; each frame's routine must run once
// and its value reach the game.
#include <windows.h>

#include <gtest/gtest.h>

#include "injector/hooking.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/game_thread.hpp"

namespace {

constexpr int kRounds = 200'000;

// The page of the site stays writable while a test runs: each round's
// protection windows then change nothing, and cost little, where a change of
// a page's protection that another processor is running would have the
// system stop that processor (200,000 rounds would take minutes). What is
// under test is the order of the stores.
class WritableSitePage {
 public:
  WritableSitePage() {
    VirtualProtect(reinterpret_cast<void*>(standin::at(game::site::kFrameTick)), 5,
                   PAGE_EXECUTE_READWRITE, &previous_);
  }
  ~WritableSitePage() {
    DWORD discarded = 0;
    VirtualProtect(reinterpret_cast<void*>(standin::at(game::site::kFrameTick)), 5, previous_,
                   &discarded);
  }
  WritableSitePage(const WritableSitePage&) = delete;
  WritableSitePage& operator=(const WritableSitePage&) = delete;

 private:
  DWORD previous_ = 0;
};

// What a CALL at the frame tick site may lead to instead of the game's
// routine: the game's routine, called on.
extern "C" std::uintptr_t GAME_CDECL call_the_games_routine() {
  auto* const volatile routine =
      reinterpret_cast<std::uintptr_t(GAME_CDECL*)()>(standin::at(game::site::kFrameTickCallee));
  return routine();
}

// A CALL of the kit's goes in and out while the game thread runs the site:
// the game's CALL and the kit's share their opcode, so each put-back is one
// 4-byte store of the displacement.
TEST(CodeRestoreRace, ACallPutBackOverTheKitsCallIsNeverTorn) {
  standin::reset();
  const auto original = standin::site_bytes(game::site::kFrameTick);
  const std::uintptr_t site = standin::at(game::site::kFrameTick);
  const auto forward = reinterpret_cast<std::uintptr_t>(&call_the_games_routine);
  {
    const WritableSitePage writable;
    testkit::GameThread game(game::site::kFrameTick);
    injector::scoped_basic<5> kept;
    for (int round = 0; round < kRounds; ++round) {
      kept.keep_bytes(site, 5, true);
      injector::plant_call(site, forward);  // over a CALL: the displacement in one store
      kept.note_placed();
      kept.undo();
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
    EXPECT_GT(game.frames(), 1000);
  }
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), original);
}

// Another mod's JMP to its code cave goes back over a CALL: the opcodes
// differ, so the head of the place waits as a jump to itself while the rest
// goes back. (The CALL is put there between two frames: only the put-back
// is under test.)
TEST(CodeRestoreRace, AJumpPutBackOverACallIsNeverTorn) {
  standin::reset();
  standin::plant_jump_cave(game::site::kFrameTick);
  const auto cave = standin::site_bytes(game::site::kFrameTick);
  const std::uintptr_t site = standin::at(game::site::kFrameTick);
  {
    const WritableSitePage writable;
    testkit::GameThread game(game::site::kFrameTick);
    injector::scoped_basic<5> kept;
    for (int round = 0; round < kRounds; ++round) {
      game.between_frames([&] {
        kept.keep_bytes(site, 5, true);
        injector::plant_call(site, standin::at(game::site::kFrameTickCallee));
        kept.note_placed();
      });
      kept.undo();
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
    EXPECT_GT(standin::host().cave_runs, 1000) << "frames ran through the cave";
  }
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), cave);
}

}  // namespace
