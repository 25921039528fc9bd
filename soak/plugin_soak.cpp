// The soak host: a stand-in host game that loads and unloads each real
// plug-in DLL many times in one process, as a loader that reloads mods
// would, with frames and aim calls in between. After every unload each site
// the plug-in hooked must hold exactly its original 5 bytes and the DLL must
// be gone; at the end the process must hold no more handles, private memory
// and TLS slots than after a warm-up, within a small bound. Then the
// development loader swaps two builds of a plug-in CYCLES / 2 times, under
// the same bounds, its copies folder never holding more than two copies.
//
// usage: plugin_soak [CYCLES]   (CYCLES per plug-in, default 1000)
// Exit status 0 when everything held, 1 on the first broken check, 2 on a
// bad command line.
#include <windows.h>
#include <psapi.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "standins/host/host_standins.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using standin::host;
using Site = std::array<std::uint8_t, 5>;

// What the process holds: open handles, committed private bytes (each with
// where the figure came from) and thread-local storage slots, of which a
// process has 1088 and a DLL that takes one per load without freeing it
// uses up in as many loads.
struct Footprint {
  DWORD handles = 0;
  std::size_t private_bytes = 0;
  DWORD free_tls_slot = 0;  // the TLS index the next TlsAlloc hands out (the lowest free one)
  const char* handle_source = "";
  const char* memory_source = "";
};

// Handles counted one by one: every value (a multiple of 4) that names an
// open handle of this process. For systems whose GetProcessHandleCount
// reports nothing (Wine 8 answers 0).
DWORD probed_handles() {
  DWORD count = 0;
  for (std::uintptr_t value = 4; value < 0x40000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// Committed private memory summed over the address space's regions, for
// systems whose PrivateUsage is not filled in (Wine 8 leaves it 0). Mapped
// images are not private: a DLL left mapped is caught by the unload check.
std::size_t probed_private_bytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION info{};
  std::uintptr_t at = 0;
  while (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const std::uintptr_t next =
        reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

Footprint footprint() {
  Footprint f;
  f.free_tls_slot = TlsAlloc();
  TlsFree(f.free_tls_slot);
  if (GetProcessHandleCount(GetCurrentProcess(), &f.handles) && f.handles != 0) {
    f.handle_source = "GetProcessHandleCount";
  } else {
    f.handles = probed_handles();
    f.handle_source = "open handle values";
  }
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters) &&
      counters.PrivateUsage != 0) {
    f.private_bytes = counters.PrivateUsage;
    f.memory_source = "PrivateUsage";
  } else {
    f.private_bytes = probed_private_bytes();
    f.memory_source = "committed private regions";
  }
  return f;
}

// Growth beyond these after the warm-up counts as a leak: a few handles
// the runtime may open lazily, and some heap that the allocator keeps in
// reserve. A plug-in leaking one handle or one 4 KiB page per cycle would
// exceed either bound within the short run's 40 measured cycles.
constexpr long kHandleBound = 4;
constexpr long long kPrivateBytesBound = 128LL * 1024;
// What every load and unload of any C++ DLL from this toolchain leaves on
// the heap, and nothing of ours can free: the threads library allocates a
// static mutex of the runtime on its first lock (the unwinder's frame table
// lock, the lock of function-local statics) and nothing ever destroys them.
// A DLL with just the runtime and one function-local static loses 65 bytes
// per cycle under Wine 8, as the plug-ins do.
constexpr long long kRuntimeBytesPerCycle = 80;

long long private_bytes_bound(int measured_cycles) {
  return kPrivateBytesBound + kRuntimeBytesPerCycle * measured_cycles;
}

int failures = 0;

bool check(bool ok, const char* plugin, int cycle, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "soak: %s, cycle %d: %s\n", plugin, cycle, what.c_str());
    ++failures;
  }
  return ok;
}

std::string exe_folder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string full(path);
  return full.substr(0, full.find_last_of('\\') + 1);
}

// An aimingSets.dat in live-reload mode whose weapon slot 1 (type 22) holds
// {first, 1, 2}; the other slots hold 9 9 9.
std::string settings(float first) {
  std::ostringstream text;
  text << "LiveReload 1\nHostValues\nA 1.5\nB 2.5\nCode 3.5\nC 4.5\nD 5.5\nE 6.5\nF 7.5\n"
       << "AimTable\nR0 0 1 2 3 4 5 6\nR1 7 8 9 10 11 12 13\nR2 14 15 16 17 18 19 20\n"
       << "R3 21 22 23 24 25 26 27\nWeaponOffsets\nSlot0 0 0 0\nSlot1 " << first << " 1 2\n";
  for (int slot = 2; slot < 16; ++slot) text << "Slot" << slot << " 9 9 9\n";
  return text.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The offset the plug-in handed to the host's transform on one aim call.
std::array<float, 3> aimed_offset() {
  host().offset_point_calls.clear();
  float point[3] = {};
  standin::run_aim_call(nullptr, point, 0, 0, 0);
  // cppcheck-suppress knownConditionTrueFalse ; the aim call above fills the log
  if (host().offset_point_calls.size() != 1) return {-1, -1, -1};
  return host().offset_point_calls[0].offset;
}

struct PhaseReport {
  const char* plugin = "";
  int cycles = 0;   // (the reloader's: swaps)
  int warm_up = 0;  // the cycle at whose start the footprint `warm` was taken
  long long bytes_compared = 0;
  long long frames = 0;
  Footprint warm;
  Footprint end;
};

struct PluginUnderTest {
  const char* name;
  std::string path;
  std::vector<std::uintptr_t> sites;
};

// Loads, exercises (through `exercise`, which returns false on a broken
// check), unloads and checks the sites, `cycles` times.
template <class Exercise>
PhaseReport soak(const PluginUnderTest& plugin, int cycles, int warm_up, Exercise exercise) {
  PhaseReport report;
  report.plugin = plugin.name;
  report.warm_up = warm_up;
  const int failures_before = failures;
  std::vector<Site> original;
  for (std::uintptr_t site : plugin.sites) original.push_back(standin::site_bytes(site));

  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (cycle == warm_up) report.warm = footprint();
    standin::reset();  // the stand-in's call logs would otherwise grow
    HMODULE module = LoadLibraryA(plugin.path.c_str());
    if (!check(module != nullptr, plugin.name, cycle, "LoadLibrary failed")) break;
    for (std::size_t i = 0; i < plugin.sites.size(); ++i) {
      check(standin::site_bytes(plugin.sites[i])[0] == 0xE8, plugin.name, cycle,
            "a site is not hooked while loaded");
    }
    const bool exercised = exercise(cycle, report);
    if (!check(FreeLibrary(module) != FALSE, plugin.name, cycle, "FreeLibrary failed")) break;
    check(GetModuleHandleA(plugin.path.c_str()) == nullptr, plugin.name, cycle,
          "still loaded after FreeLibrary");
    for (std::size_t i = 0; i < plugin.sites.size(); ++i) {
      char what[64];
      std::snprintf(what, sizeof what, "site 0x%X not written back byte for byte",
                    static_cast<unsigned>(plugin.sites[i]));
      check(standin::site_bytes(plugin.sites[i]) == original[i], plugin.name, cycle, what);
      report.bytes_compared += static_cast<long long>(original[i].size());
    }
    report.cycles = cycle + 1;
    if (!exercised || failures != failures_before) break;
  }
  standin::reset();
  report.end = footprint();
  return report;
}

long handle_growth(const PhaseReport& r) {
  return static_cast<long>(r.end.handles) - static_cast<long>(r.warm.handles);
}
long long memory_growth(const PhaseReport& r) {
  return static_cast<long long>(r.end.private_bytes) - static_cast<long long>(r.warm.private_bytes);
}
long tls_growth(const PhaseReport& r) {
  return static_cast<long>(r.end.free_tls_slot) - static_cast<long>(r.warm.free_tls_slot);
}

bool print_and_judge(const PhaseReport& r) {
  if (r.bytes_compared != 0) {
    std::printf("%-12s %6d cycles  %8lld site bytes compared  %6lld frames\n", r.plugin, r.cycles,
                r.bytes_compared, r.frames);
  } else {
    std::printf("%-12s %6d swaps   %6lld frames\n", r.plugin, r.cycles, r.frames);
  }
  if (r.cycles <= r.warm_up) {
    std::fprintf(stderr, "soak: %s: stopped before the warm-up ended; no growth to judge\n",
                 r.plugin);
    return false;
  }
  std::printf("%-12s handles %lu -> %lu (growth %ld, bound %ld; %s)\n", "", r.warm.handles,
              r.end.handles, handle_growth(r), kHandleBound, r.end.handle_source);
  std::printf("%-12s private bytes %zu -> %zu (growth %lld, bound %lld; %s)\n", "",
              r.warm.private_bytes, r.end.private_bytes, memory_growth(r),
              private_bytes_bound(r.cycles - r.warm_up), r.end.memory_source);
  std::printf("%-12s lowest free TLS slot %lu -> %lu (growth %ld, bound 0)\n", "",
              r.warm.free_tls_slot, r.end.free_tls_slot, tls_growth(r));
  bool ok = true;
  if (r.warm.handles == 0 || r.warm.private_bytes == 0) {
    std::fprintf(stderr, "soak: %s: the process's handles or memory could not be measured\n",
                 r.plugin);
    ok = false;
  }
  if (handle_growth(r) > kHandleBound) {
    std::fprintf(stderr, "soak: %s: %ld more handles after the soak\n", r.plugin, handle_growth(r));
    ok = false;
  }
  if (memory_growth(r) > private_bytes_bound(r.cycles - r.warm_up)) {
    std::fprintf(stderr, "soak: %s: %lld more private bytes after the soak\n", r.plugin,
                 memory_growth(r));
    ok = false;
  }
  if (tls_growth(r) > 0) {
    std::fprintf(stderr, "soak: %s: %ld TLS slots taken and not given back\n", r.plugin,
                 tls_growth(r));
    ok = false;
  }
  return ok;
}

// ---- the development loader -----------------------------------------------------

// The DLLs in `folder` now.
std::size_t dlls_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    count += entry.path().extension() == ".dll" ? 1 : 0;
  }
  return count;
}

// Frames until the game receives `value` from the running build (at most
// ten seconds); false when it never does.
bool frames_until(std::uintptr_t value, PhaseReport& report) {
  const ULONGLONG until = GetTickCount64() + 10'000;
  while (GetTickCount64() < until) {
    ++report.frames;
    if (standin::run_frame_tick() == value) return true;
    Sleep(1);
  }
  return false;
}

// The development loader swapping two builds of a plug-in `swaps` times, as
// a modder rebuilds it: each build must reach the game, and the copies
// folder (reload\.loaded) hold no more than the live copy and the next.
PhaseReport reloader_soak(int swaps, int warm_up) {
  constexpr const char* kName = "reloader.dll";
  PhaseReport report;
  report.plugin = kName;
  report.warm_up = warm_up;
  const testkit::ScratchFolder scratch(L"plugin soak reloader");
  const std::filesystem::path& game = scratch.path();
  const std::filesystem::path reload = game / "reload";
  std::filesystem::create_directories(reload);
  std::filesystem::copy_file(exe_folder() + "reloader.dll", game / "reloader.dll");
  // Written in one go here: the settle time only has to outlast a copy.
  write_file((game / "reloader.ini").string(), "SettleTime = 20\n");
  const std::string builds[2] = {read_file(exe_folder() + "reload_probe_a.dll"),
                                 read_file(exe_folder() + "reload_probe_b.dll")};
  const std::uintptr_t values[2] = {0x100, 0x200};
  testkit::write_file(reload / "reload_probe.dll", builds[0]);
  HMODULE reloader = LoadLibraryW((game / "reloader.dll").c_str());
  if (!check(reloader != nullptr, kName, 0, "LoadLibrary failed") ||
      !check(frames_until(host().frame_tick_value + values[0], report), kName, 0,
             "the first build never reached the game")) {
    return report;
  }
  for (int swap = 0; swap < swaps; ++swap) {
    if (swap == warm_up) report.warm = footprint();
    standin::reset();  // the notes the reloader leaves would otherwise grow
    const int build = (swap + 1) % 2;
    // Written whole, as a build's copy step writes it.
    testkit::write_file(reload / "reload_probe.dll", builds[build]);
    if (!check(frames_until(host().frame_tick_value + values[build], report), kName, swap,
               "the new build never reached the game") ||
        !check(dlls_in(reload / ".loaded") <= 2, kName, swap,
               "more copies in reload\\.loaded\\ than the live one and the next")) {
      break;
    }
    report.cycles = swap + 1;
  }
  report.end = footprint();
  check(dlls_in(reload / ".loaded") == 1, kName, report.cycles,
        "reload\\.loaded\\ holds more than the live copy");
  FreeLibrary(reloader);
  standin::reset();
  return report;
}

int run(int cycles) {
  // The footprint is taken once the first cycles have run: the loader, the
  // C runtime and the heap settle on their first loads.
  const int warm_up = cycles / 5;

  // aimcam from a folder of its own, with a live-reload settings file beside
  // it that each frame reads again. aimcam keeps its log there open until
  // this process ends: the folder goes when the next soak makes its own.
  const testkit::ScratchFolder scratch(L"plugin soak");
  const std::string folder = scratch.path().string() + "\\";
  std::filesystem::copy_file(exe_folder() + "aimcam.dll", folder + "aimcam.dll",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string settings_path = folder + "aimingSets.dat";
  write_file(settings_path, settings(0.5f));

  const PluginUnderTest aimcam{
      "aimcam.dll", folder + "aimcam.dll", {game::site::kAimCall, game::site::kFrameTick}};
  const PhaseReport aimcam_report =
      soak(aimcam, cycles, warm_up, [&](int cycle, PhaseReport& report) {
        host().player.set_weapon(0, 22);
        // What the load read, then an edit that the next frames pick up; the
        // file is put back for the next load.
        const bool loaded = aimed_offset() == std::array<float, 3>{0.5f, 1, 2};
        const float edited = static_cast<float>(1 + cycle % 100);
        write_file(settings_path, settings(edited));
        bool frames_ok = true;
        for (int frame = 0; frame < 3; ++frame) {
          frames_ok = frames_ok && standin::run_frame_tick() == host().frame_tick_value;
          ++report.frames;
        }
        const bool reloaded = aimed_offset() == std::array<float, 3>{edited, 1, 2};
        write_file(settings_path, settings(0.5f));
        return check(loaded, "aimcam.dll", cycle, "the load did not reach the aim call") &&
               check(reloaded, "aimcam.dll", cycle, "the live reload did not reach the aim call") &&
               check(frames_ok && host().frame_tick_callee_calls == 3, "aimcam.dll", cycle,
                     "the host's frame routine did not run once per frame");
      });

  // viewfix without the outside module: nothing is repaired, so it does not
  // pin itself and really unloads every time.
  const PluginUnderTest viewfix{"viewfix.dll",
                                exe_folder() + "viewfix.dll",
                                {game::site::kInitEvent, game::site::kFrameEvent}};
  const PhaseReport viewfix_report =
      soak(viewfix, cycles, warm_up, [&](int cycle, PhaseReport& report) {
        bool ok = standin::run_init_event() == host().init_event_value;
        for (int frame = 0; frame < 3; ++frame) {
          ok = ok && standin::run_frame_event() == host().frame_event_value;
          ++report.frames;
        }
        return check(ok && host().frame_event_callee_calls == 3, "viewfix.dll", cycle,
                     "the host's routines did not run once per call") &&
               check(host().find_player_args.empty(), "viewfix.dll", cycle,
                     "a frame without the outside module looked for the player");
      });

  check(GetModuleHandleA("Kestrelview.sp") == nullptr, "viewfix.dll", viewfix_report.cycles,
        "the outside module was loaded");

  // Half as many swaps as cycles: each swap is an unload and a load.
  const int swaps = cycles / 2;
  const PhaseReport reloader_report = reloader_soak(swaps, swaps / 5);

  const bool aimcam_ok = print_and_judge(aimcam_report);
  const bool viewfix_ok = print_and_judge(viewfix_report);
  const bool reloader_ok = print_and_judge(reloader_report);
  const bool ran_all = aimcam_report.cycles == cycles && viewfix_report.cycles == cycles &&
                       reloader_report.cycles == swaps;
  const bool ok = failures == 0 && aimcam_ok && viewfix_ok && reloader_ok && ran_all;
  std::printf("soak: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 1000;
  if (argc > 1) {
    char* end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || value < 20 || value > 1000000) {
      std::fprintf(stderr, "usage: plugin_soak [CYCLES]  (20 to 1000000 per plug-in)\n");
      return 2;
    }
    cycles = static_cast<int>(value);
  }
  return run(cycles);
}
