#include "injector/note.hpp"

#include <atomic>

#include "injector/os.hpp"

namespace injector {
namespace {

// Plain atomics: a note may come from any thread, while the sink is set or
// taken away by the module's start-up and unload.
std::atomic<void (*)(const char*)> narrow_sink{nullptr};
std::atomic<void (*)(const wchar_t*)> wide_sink{nullptr};

}  // namespace

void leave_note(const char* text) {
  os::api().debug_output(text);
  note_for_log(text);
}

void leave_note(const wchar_t* text) {
  os::api().debug_output_wide(text);
  note_for_log(text);
}

void note_for_log(const char* text) {
  if (const auto sink = narrow_sink.load(std::memory_order_acquire)) sink(text);
}

void note_for_log(const wchar_t* text) {
  if (const auto sink = wide_sink.load(std::memory_order_acquire)) sink(text);
}

void set_note_sink(note_sink sink) {
  narrow_sink.store(sink.narrow, std::memory_order_release);
  wide_sink.store(sink.wide, std::memory_order_release);
}

}  // namespace injector
