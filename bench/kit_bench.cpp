// Benchmarks, run in one stand-in host process: what the plug-ins add to the
// host's own work on its per-frame and per-aim paths.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aimcam/aim_redirect.hpp"
#include "aimcam/aim_settings.hpp"
#include "bench/bench_support.hpp"
#include "bench/benches.hpp"
#include "shared/kit_context.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/allocation_counter.hpp"
#include "tests/support/scratch_folder.hpp"

const char* const hostkit::kit_default_plugin_name = "Benchmark";

namespace {

void aim_call() {
  constexpr int kIterations = 2'000'000;
  aimcam::install_aim_redirect();
  standin::host().player.set_weapon(0, 22);
  aimcam::weapon_offsets[1] = {0.5f, 1.0f, 2.0f};
  float point[3] = {};
  auto aim = [&] {
    standin::host().aim_camera_calls.clear();
    standin::host().offset_point_calls.clear();
    standin::host().find_player_args.clear();
    standin::host().routine_calls.clear();
    standin::run_aim_call(nullptr, point, 1, 2, 3);
  };
  aim();  // the stand-in's logs reach their capacity once
  const double redirected = bench::nanoseconds_per_call(aim, kIterations);
  const auto before = testkit::allocations();
  for (int i = 0; i < kIterations; ++i) aim();
  const double allocations = static_cast<double>(testkit::allocations() - before) / kIterations;

  standin::host().player.set_weapon(0, 21);  // a type without a slot: passed through
  const double passed = bench::nanoseconds_per_call(aim, kIterations);
  aimcam::remove_aim_redirect();
  const double unhooked = bench::nanoseconds_per_call(aim, kIterations);

  bench::row("aim call, weapon type 22", "redirected call", redirected, "ns/call",
             "pass-through call", redirected / passed);
  bench::row("", "pass-through call", passed, "ns/call", "not hooked", passed / unhooked);
  bench::row("", "not hooked", unhooked, "ns/call");
  bench::row("", "heap allocations per call", allocations, "");
}

// A load of the example settings against a bare open, read and close of the
// same file through the same C runtime calls. The two take turns, round
// after round, and the figure is the median, over the rounds, of the load's
// time against the bare read's in the same round, so that whatever else the
// machine does weighs on both alike.
void settings_load(const std::string& example) {
  constexpr int kRounds = 41;
  constexpr int kPerRound = 200;
  const std::wstring path = aimcam::aim_settings_path();
  if (std::FILE* file = _wfopen(path.c_str(), L"wb")) {
    std::fwrite(example.data(), 1, example.size(), file);
    std::fclose(file);
  }
  static char buffer[64 * 1024];
  const auto bare_read = [&] {
    if (std::FILE* file = _wfopen(path.c_str(), L"rb")) {
      (void)std::fread(buffer, 1, sizeof buffer, file);
      std::fclose(file);
    }
  };
  std::vector<double> bare, load, ratios;
  for (int round = 0; round < kRounds; ++round) {
    bare.push_back(bench::nanoseconds_per_call_once(bare_read, kPerRound));
    load.push_back(
        bench::nanoseconds_per_call_once([] { aimcam::load_aim_settings(); }, kPerRound));
    ratios.push_back(load.back() / bare.back());
  }
  const auto before = testkit::allocations();
  for (int i = 0; i < 100; ++i) aimcam::load_aim_settings();
  const double allocations = static_cast<double>(testkit::allocations() - before) / 100;
  _wremove(path.c_str());

  const double ratio = bench::median(ratios);
  bench::goal_row("load_aim_settings, example file", "whole load", bench::median(load) / 1000,
                  "us/load", "bare open, read, close", ratio, ratio, 1.2, "x");
  bench::row("", "bare open, read, close", bench::median(bare) / 1000, "us/load");
  bench::row("", "heap allocations per load", allocations, "");
}

std::string example_settings() {
  std::string text =
      "LiveReload 0\nHostValues\nA 1.5\nB 2.5\nC 3.5\nD 4.5\nE 5.5\nF 6.5\nG 7.5\nAimTable\n"
      "Row0 0 1 2 3 4 5 6\nRow1 7 8 9 10 11 12 13\nRow2 14 15 16 17 18 19 20\n"
      "Row3 21 22 23 24 25 26 27\nWeaponOffsets\nSlot0 0 0 0\n";
  for (int slot = 1; slot < 16; ++slot) text += "Slot" + std::to_string(slot) + " 0.5 1 2\n";
  return text;
}

// LoadLibrary and FreeLibrary of each plug-in (aimcam, viewfix, the
// template) against an empty DLL's, each from a folder of copies (aimcam's
// with its settings file, each plug-in with the logs of two earlier game
// sessions), then the size of each DLL.
//
// The first load of a plug-in in a game session starts the session's log:
// it keeps the last session's and makes a new one. Each DLL's first load is
// timed once, on its own. Every later load in the session writes on in that
// log: those the DLLs take in turns, round after round, so that whatever else
// the machine does weighs on all of them alike; a plug-in's figure is the
// median, over the rounds, of its time against the empty DLL's in the same
// round. Run before the other benchmarks, with no hook of the benchmark's
// own in place yet.
void plugin_load(const std::filesystem::path& dist, const std::filesystem::path& beside,
                 const std::string& example) {
  namespace fs = std::filesystem;
  constexpr int kRounds = 31;
  constexpr int kCyclesPerRound = 10;
  constexpr double kLoadGoal = 1.5;  // times the empty DLL's
  // The plug-ins keep their logs open until this process ends: the folder
  // goes when the next benchmark makes its own.
  const testkit::ScratchFolder scratch(L"kit_bench plug-ins");
  const fs::path& folder = scratch.path();
  std::error_code error;

  struct Dll {
    const char* name;
    fs::path source;
    double size_goal_kib;  // 0: reported only
    std::vector<double> times{};
    std::vector<double> ratios{};
  };
  std::vector<Dll> dlls = {{"empty_plugin.dll", beside / "empty_plugin.dll", 0},
                           {"aimcam.dll", dist / "aimcam.dll", 275},
                           {"viewfix.dll", dist / "viewfix.dll", 215},
                           {"myplugin.dll", beside / "myplugin.dll", 0}};
  for (const Dll& dll : dlls) {
    fs::copy_file(dll.source, folder / dll.name, fs::copy_options::overwrite_existing, error);
    if (error) {
      std::printf("plug-in load: cannot copy %s\n", dll.source.string().c_str());
      return;
    }
  }
  std::ofstream(folder / "aimingSets.dat", std::ios::binary) << example;
  const std::string earlier_log(2048, '.');
  for (const char* log : {"aimcam", "viewfix", "myplugin"}) {
    std::ofstream(folder / (std::string(log) + ".log"), std::ios::binary) << earlier_log;
    std::ofstream(folder / (std::string(log) + ".previous.log"), std::ios::binary) << earlier_log;
  }

  const auto load_and_free = [&](const Dll& dll, int cycles) {
    const std::wstring path = (folder / dll.name).wstring();
    return bench::nanoseconds_per_call_once(
        [&] {
          HMODULE module = LoadLibraryW(path.c_str());
          if (module != nullptr) FreeLibrary(module);
        },
        cycles);
  };
  std::vector<double> first_loads;
  for (const Dll& dll : dlls) first_loads.push_back(load_and_free(dll, 1));

  for (int round = 0; round < kRounds; ++round) {
    for (Dll& dll : dlls) {
      dll.times.push_back(load_and_free(dll, kCyclesPerRound));
      dll.ratios.push_back(dll.times.back() / dlls.front().times.back());
    }
  }
  const char* what = "plug-in LoadLibrary + FreeLibrary";
  for (Dll& dll : dlls) {
    if (&dll == &dlls.front()) continue;
    const double ratio = bench::median(dll.ratios);
    bench::goal_row(what, dll.name, bench::median(dll.times) / 1000, "us/load", "empty DLL", ratio,
                    ratio, kLoadGoal, "x");
    what = "";
  }
  bench::row("", "empty DLL", bench::median(dlls.front().times) / 1000, "us/load");
  what = "first load of a game session";
  for (std::size_t i = 1; i < dlls.size(); ++i) {
    bench::row(what, dlls[i].name, first_loads[i] / 1000, "us/load", "empty DLL's first",
               first_loads[i] / first_loads.front());
    what = "";
  }
  bench::row("", "empty DLL", first_loads.front() / 1000, "us/load");

  const auto kib = [&](const fs::path& file) {
    return static_cast<double>(fs::file_size(file, error)) / 1024.0;
  };
  const double empty_size = kib(folder / "empty_plugin.dll");
  what = "DLL size";
  for (const Dll& dll : dlls) {
    if (&dll == &dlls.front()) continue;
    const double size = kib(folder / dll.name);
    if (dll.size_goal_kib > 0) {
      bench::goal_row(what, dll.name, size, "KiB", "empty DLL", size / empty_size, size,
                      dll.size_goal_kib, " KiB");
    } else {
      bench::row(what, dll.name, size, "KiB", "empty DLL", size / empty_size);
    }
    what = "";
  }
  bench::row("", "empty DLL", empty_size, "KiB");
}

std::filesystem::path own_folder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

}  // namespace

// usage: kit_bench [DIST_DIR]: aimcam and viewfix are measured as they are in
// DIST_DIR (by default as built beside this program); the template and the
// empty DLL as built beside this program.
int main(int argc, char** argv) {
  std::printf("%-34s %-30s %12s %-8s %-24s %7s\n", "benchmark", "measured", "value", "unit",
              "against", "ratio");
  const std::filesystem::path beside = own_folder();
  plugin_load(argc > 1 ? std::filesystem::absolute(argv[1]) : beside, beside, example_settings());
  hooked_sites();
  aim_call();
  settings_load(example_settings());
  reload_swaps();
  return 0;
}
