// A test plug-in with a thread of its own, as a plug-in with a worker has
// (the development loader's watcher, say): started at load, it waits inside
// the plug-in's code, a plain mark in its frame so that an unload counts it
// as inside, until the plug-in's unload signal (injector/unload.hpp) wakes
// it; then it leaves by returning from its routine.
#include <atomic>
#include <cstdint>

#include "injector/os.hpp"
#include "injector/unload.hpp"

namespace {

void* stop = nullptr;
std::atomic<std::uint32_t> worker_id{0};

unsigned long __attribute__((stdcall)) worker(void*) {
  {
    const injector::entry_mark inside;
    worker_id = injector::os::api().thread_id();
    // Woken by the unload's signal only: a plug-in whose signal is taken
    // away keeps its worker inside.
    while (!injector::os::api().wait_for(stop, 1000)) {
    }
  }
  return 0;
}

void wake_worker(void*) { injector::os::api().set_event(stop); }

struct ThreadProbe {
  ThreadProbe() {
    stop = injector::os::api().create_event();
    injector::set_unload_signal(wake_worker, nullptr);
    injector::os::api().start_thread(worker, nullptr);
  }
} probe;

}  // namespace

// The worker's thread id once it runs its routine; 0 before.
extern "C" __declspec(dllexport) std::uint32_t probe_worker_id() { return worker_id; }
// Takes the unload signal away: the worker is then left waiting.
extern "C" __declspec(dllexport) void probe_forget_unload_signal() {
  injector::set_unload_signal(nullptr, nullptr);
}
