// A hook chain's handlers as its runs take them. Every change of a site's
// handlers (attach, undo, copying a hooker) makes a new chain and publishes
// it whole: a run takes the chain current at its start into its frame and
// keeps to it, so a handler attached or undone meanwhile (by the run's own
// handler, say) takes effect from the next run on and never disturbs this
// one. A run allocates nothing and copies no handler: each handler is
// called in place, its `next` a small link (the run's frame and a
// position) that std::function holds without the heap.
//
// A chain that is no longer current is kept until no run can use it: the
// manager frees the retired chains when it goes (after the unload's wait),
// and, once a few have been retired, looks at every thread's frames (the
// other threads held for a moment) and frees those that no live run holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace injector {

// The chains that live runs of this module's sites hold, on any thread: up
// to `capacity` in `found`, their count in `count`. False when that cannot
// be told for sure. (threads.hpp does the looking.)
bool chains_held_by_runs(const void** found, std::size_t capacity, std::size_t* count);

template <class Handler>
class chains {
 public:
  struct chain {
    const void* site;               // what the chain belongs to
    std::vector<Handler> handlers;  // in the order a run calls them
  };

  chains() = default;
  chains(const chains&) = delete;
  chains& operator=(const chains&) = delete;
  ~chains() {
    delete current_.load(std::memory_order_relaxed);
    for (const chain* old : retired_) delete old;
  }

  // The chain a run starts now takes; null while there are no handlers.
  const chain* current() const { return current_.load(std::memory_order_acquire); }

  // Makes the current chain of `entries` (a list in the order they were
  // attached, each with a `handler`) for `site`: the one attached last runs
  // first.
  template <class Entries>
  void publish(const Entries& entries, const void* site) {
    chain* made = nullptr;
    if (!entries.empty()) {
      made = new chain{site, {}};
      made->handlers.reserve(entries.size());
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        made->handlers.push_back(it->handler);
      }
    }
    const chain* old = current_.exchange(made, std::memory_order_acq_rel);
    if (old == nullptr) return;
    retired_.push_back(old);
    if (retired_.size() >= kSweepAfter) sweep();
  }

 private:
  // Enough that hooking at start-up never looks at the threads.
  static constexpr std::size_t kSweepAfter = 8;

  void sweep() {
    const void* held[64];
    std::size_t count = 0;
    if (!chains_held_by_runs(held, sizeof held / sizeof held[0], &count)) return;
    std::size_t kept = 0;
    for (const chain* old : retired_) {
      bool in_use = false;
      for (std::size_t i = 0; i < count; ++i) in_use = in_use || held[i] == old;
      if (in_use) {
        retired_[kept++] = old;
      } else {
        delete old;
      }
    }
    retired_.resize(kept);
  }

  std::atomic<const chain*> current_{nullptr};
  std::vector<const chain*> retired_;
};

}  // namespace injector
