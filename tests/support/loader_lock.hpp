// The loader's lock (which Windows holds while it starts or unloads a DLL),
// taken and let go by a test, as a loader on another thread would hold it.
#pragma once

#include <windows.h>

namespace testkit {

namespace detail {
template <class Fn>
Fn ntdll(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}
}  // namespace detail

// Waits for the lock and takes it; the cookie to let it go with.
inline void* take_loader_lock() {
  using LockLoaderFn = LONG(WINAPI*)(ULONG flags, ULONG * disposition, void** cookie);
  void* cookie = nullptr;
  detail::ntdll<LockLoaderFn>("LdrLockLoaderLock")(0, nullptr, &cookie);
  return cookie;
}

inline void release_loader_lock(void* cookie) {
  using UnlockLoaderFn = LONG(WINAPI*)(ULONG flags, void* cookie);
  detail::ntdll<UnlockLoaderFn>("LdrUnlockLoaderLock")(0, cookie);
}

}  // namespace testkit
