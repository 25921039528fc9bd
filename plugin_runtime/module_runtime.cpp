// The plug-ins' runtime set-up, linked into each plug-in DLL (the kit library
// does without it): undoes what the statically linked C++ runtime would
// otherwise leave behind in the host process every time the plug-in is
// loaded and unloaded. A loader that reloads plug-ins does that many times
// in one game session. It also keeps out of the plug-in what the runtime
// would add for a console the game does not have, and gives the kit the
// moment a DLL's unload begins.
#include <windows.h>
#include <bits/functexcept.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "injector/unload.hpp"

// ---- one-time initialisation without a per-thread record --------------------
//
// The unwinder registers the DLL's frame tables when the DLL starts, and the
// C++ runtime sets up its statics' locks, both through pthread_once. The
// threads library's pthread_once creates a record of the calling thread on
// first use (an event, a duplicate of the thread's handle, some heap) in a
// thread-local slot it allocates for the DLL and never frees: each load and
// unload would cost the process two handles and one of its 1088 TLS slots,
// and the process aborts once they run out. The plug-ins are linked with
// --wrap=pthread_once, which sends every call here: the same contract
// (the routine runs exactly once; concurrent callers return only after it
// has finished) with nothing but an atomic state word.

namespace {

// The states of the once word (the threads library's pthread_once_t, a long,
// 0 before first use); 1 means done, as the library itself records it.
constexpr long kNotRun = 0;
constexpr long kDone = 1;
constexpr long kRunning = 2;

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's wrap name
extern "C" int __wrap_pthread_once(long* once, void (*routine)()) {
  static_assert(sizeof(std::atomic<long>) == sizeof(long) &&
                std::atomic<long>::is_always_lock_free);
  auto* state = reinterpret_cast<std::atomic<long>*>(once);
  long expected = kNotRun;
  if (state->compare_exchange_strong(expected, kRunning, std::memory_order_acquire)) {
    routine();
    state->store(kDone, std::memory_order_release);
    return 0;
  }
  // Another thread is running the routine: the routines behind this (lock
  // set-up, frame registration) take microseconds, so waiting spins.
  while (state->load(std::memory_order_acquire) != kDone) __builtin_ia32_pause();
  return 0;
}

// ---- the runtime's emergency exception pool -----------------------------------
//
// The C++ runtime takes an emergency pool for exceptions (about 19 KiB) from
// the C runtime's heap, which the whole process shares, when the DLL starts,
// and never gives it back: every load and unload would leave one pool
// behind. Its release routine is exported by the runtime but declared in no
// header. It runs when the DLL's static objects are destroyed, at unload;
// nothing in the plug-in raises an exception after that.

namespace __gnu_cxx {       // NOLINT(cert-dcl58-cpp): the runtime's own namespace
void __freeres() noexcept;  // NOLINT(bugprone-reserved-identifier): the runtime's name
}  // namespace __gnu_cxx

namespace {

struct RuntimePoolRelease {
  RuntimePoolRelease() = default;
  RuntimePoolRelease(const RuntimePoolRelease&) = delete;
  RuntimePoolRelease& operator=(const RuntimePoolRelease&) = delete;
  ~RuntimePoolRelease() { __gnu_cxx::__freeres(); }
};
const RuntimePoolRelease runtime_pool_release;

}  // namespace

// ---- the default terminate handler --------------------------------------------
//
// An exception that leaves the plug-in's code for the game's is never caught:
// the game's code has no C++ handlers. The runtime then calls std::terminate,
// whose default handler is the runtime's __gnu_cxx::__verbose_terminate_handler:
// it writes the exception's type, demangled, and its what() to stderr, then
// calls abort. The game has no console to show that, and the name demangler
// the handler uses (with the formatted output it needs) is 45 KiB or more of
// every plug-in. Defined here, this is the handler the runtime's terminate
// refers to, so the runtime's own and the demangler are never linked: an
// uncaught exception still ends the process with abort, without the message.

// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's name
void __gnu_cxx::__verbose_terminate_handler() { std::abort(); }

// ---- the standard library's throw helpers ---------------------------------------
//
// The containers and callables of the kit and the plug-ins report misuse and
// exhaustion (a length beyond max_size, an empty std::function called, no
// memory left) through the standard library's __throw_* helpers, which
// throw an exception. Nothing in a plug-in catches one, and none can pass
// through the game's frames to a handler beyond them, so each of those
// throws ends in std::terminate, which (above) is abort(). The library keeps
// all its helpers in one object, whose exception types bring the library's
// strings and their formatting: some 85 KiB of every plug-in. Defined here,
// the helpers end the process with abort() at once, as the throw would
// have, and none of that is linked.
// (Declared, noreturn, by the library's own <bits/functexcept.h>.)
namespace std {  // NOLINT(cert-dcl58-cpp): the library's own names
// NOLINTBEGIN(bugprone-reserved-identifier): the library's names
void __throw_bad_exception() { std::abort(); }
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_bad_cast() { std::abort(); }
void __throw_bad_typeid() { std::abort(); }
void __throw_bad_function_call() { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_domain_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
void __throw_range_error(const char*) { std::abort(); }
void __throw_overflow_error(const char*) { std::abort(); }
void __throw_underflow_error(const char*) { std::abort(); }
// NOLINTEND(bugprone-reserved-identifier)
}  // namespace std

// ---- the unload -----------------------------------------------------------------
//
// The loader calls DllMain with DLL_PROCESS_DETACH before the DLL's exit
// routines (its static objects' destructors) run: the kit then puts back
// every place in the game's code it changed and waits until no game thread
// is inside the plug-in (injector/unload.hpp), so that the exit routines free
// the hook lists only once nothing can run them. (A plug-in therefore
// defines no DllMain of its own: the linker reports the second one.)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // At process exit `reserved` is not null, and the other threads are gone.
  if (reason == DLL_PROCESS_DETACH) injector::before_unload(reserved != nullptr);
  return TRUE;
}
