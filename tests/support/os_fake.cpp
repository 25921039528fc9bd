/*
 * Lets a test swap the kit's operating-system table for recording, failure-injecting versions and
 * then put it back. The constructor copies the table into saved_, points the static current at the
 * new object and puts the fake_* functions in its slots. Each fake logs into current's public
 * fields and then either fails as those fields say or forwards to system_api(). The destructor
 * copies saved_ back and clears current. The fakes dereference current without a check, so they
 * may only run while one OsFake is alive, and only one can be in effect at a time.
 */
#include "tests/support/os_fake.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/plugin_paths.hpp"

namespace testkit {

// Plain function pointers in the table carry no state, so every fake reaches the test's settings
// through this pointer; it is non-null only between an OsFake's constructor and destructor.
OsFake* OsFake::current = nullptr;

namespace {

// Forwarding goes to system_api() rather than api(), so a fake's real call reaches Windows and
// never loops back into the fakes now sitting in api().
const injector::os::Api& real() { return injector::os::system_api(); }

bool fake_protect(std::uintptr_t address, std::size_t size, std::uint32_t protection,
                  std::uint32_t* previous) {
  OsFake& fake = *OsFake::current;
  fake.protect_calls.push_back({address, size, protection});
  // The hook sees the call after it has been recorded but before the failure is decided or the
  // real protection changes, so it observes memory as it was before this call.
  if (fake.on_protect) fake.on_protect(fake.protect_calls.back());
  // With opening, only requests for kExecuteReadWrite fail; any other protection, such as the old
  // one being put back, still reaches the real call.
  const bool fails = fake.protect_failure == ProtectFailure::all ||
                     (fake.protect_failure == ProtectFailure::opening &&
                      protection == injector::os::kExecuteReadWrite);
  if (fails) {
    *previous = 0;
    return false;
  }
  return real().protect(address, size, protection, previous);
}

bool fake_accessible(std::uintptr_t address, std::size_t size, injector::os::Access access) {
  for (const auto& [begin, length] : OsFake::current->inaccessible) {
    // Half-open ranges overlap when each starts before the other ends.
    if (size != 0 && address < begin + length && begin < address + size) return false;
  }
  return real().accessible(address, size, access);
}

void* fake_module_handle(const char* name) {
  OsFake& fake = *OsFake::current;
  // Every call is logged, a null name as "", before any faking decides the result.
  fake.module_handle_names.push_back(name ? name : "");
  // Only named lookups are faked; a null name, meaning the process image, always goes to the real
  // call. hide_module_handles is checked first, so it wins over named_module.
  if (name != nullptr && fake.hide_module_handles) return nullptr;
  if (name != nullptr && fake.named_module != nullptr) return fake.named_module;
  return real().module_handle(name);
}

bool fake_module_from_address(const void* address, bool pin, void** module) {
  OsFake& fake = *OsFake::current;
  // The pin flag is logged even when the call is then made to fail.
  fake.module_from_address_pins.push_back(pin);
  if (fake.fail_module_from_address) {
    *module = nullptr;
    return false;
  }
  return real().module_from_address(address, pin, module);
}

// Converts the UTF-8 setting to UTF-16 on each call, so a later report_module_path is seen at
// once.
std::wstring fake_module_path() { return utf16(OsFake::current->module_file_name_result); }

// Stores `path` (without its terminator) as GetModuleFileName does: cut short
// to size - 1 characters and terminated, returning size when it does not fit.
template <class Char>
std::uint32_t store_path(const std::basic_string<Char>& path, Char* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  const std::size_t stored = std::min<std::size_t>(path.size(), size - 1);
  std::copy_n(path.data(), stored, buffer);
  buffer[stored] = Char{};
  return path.size() < size ? static_cast<std::uint32_t>(path.size()) : size;
}

std::uint32_t fake_module_file_name(void* module, char* buffer, std::uint32_t size) {
  if (OsFake::current->module_file_name_result == nullptr) {
    return real().module_file_name(module, buffer, size);
  }
  const std::wstring wide = fake_module_path();
  // Starts with room for two bytes per UTF-16 unit and then shrinks to the count the conversion
  // reports; characters the ANSI code page lacks become its default character.
  std::string narrow(wide.size() * 2, '\0');
  narrow.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                          static_cast<int>(narrow.size()), nullptr, nullptr)));
  // Example: an 8-character path with size 5 stores 4 characters and a terminator and returns 5;
  // with size 9 it stores all 8 and returns 8.
  return store_path(narrow, buffer, size);
}

std::uint32_t fake_module_file_name_wide(void* module, wchar_t* buffer, std::uint32_t size) {
  if (OsFake::current->module_file_name_result == nullptr) {
    return real().module_file_name_wide(module, buffer, size);
  }
  return store_path(fake_module_path(), buffer, size);
}

std::int16_t fake_key_state(int virtual_key) {
  OsFake& fake = *OsFake::current;
  char call[16];
  // Example: virtual key 0x5A is logged as "key 5A", the same form the header documents.
  std::snprintf(call, sizeof call, "key %02X", virtual_key);
  fake.key_and_note_calls.push_back(call);
  // The query is logged even when fake_keys is off and the real state is returned.
  if (!fake.fake_keys) return real().key_state(virtual_key);
  for (int key : fake.keys_down) {
    if (key == virtual_key) return static_cast<std::int16_t>(0x8001);  // down, toggled
  }
  return 0x0001;  // up, toggled: only bit 15 means down
}

void fake_debug_output(const char* text) {
  OsFake::current->key_and_note_calls.push_back(std::string("note ") + text);
}

void fake_debug_output_wide(const wchar_t* text) {
  OsFake::current->key_and_note_calls.push_back("note " + utf8(text));
}

bool in_unwritable_folder(const wchar_t* path) {
  const std::wstring file = path;
  for (const auto& folder : OsFake::current->unwritable_folders) {
    // The trailing backslash keeps folder C:\t\a from matching a file in C:\t\ab. The comparison
    // is case-sensitive, and the folder's own path without a trailing part never matches.
    const std::wstring prefix = folder.wstring() + L"\\";
    if (file.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool fake_replace_file(const wchar_t* from, const wchar_t* to) {
  // A replace fails if either the source or the destination lies in an unwritable folder.
  if (in_unwritable_folder(from) || in_unwritable_folder(to)) return false;
  return real().replace_file(from, to);
}

void* fake_create_log_file(const wchar_t* path, bool* exists) {
  if (in_unwritable_folder(path)) {
    *exists = false;  // access denied
    return nullptr;
  }
  return real().create_log_file(path, exists);
}

bool fake_create_folder(const wchar_t* path) {
  // The && stops short, so the real folder is never made when the path is unwritable.
  return !in_unwritable_folder(path) && real().create_folder(path);
}

bool fake_write_file(void* file, const void* bytes, std::uint32_t size) {
  // When writes are set to fail, the real write is skipped, so nothing reaches the file.
  return !OsFake::current->fail_file_writes && real().write_file(file, bytes, size);
}

void* fake_allocate_lasting(std::size_t size) {
  if (OsFake::current->fail_lasting_allocations) return nullptr;
  return real().allocate_lasting(size);
}

int fake_message_box(void* owner, const char* text, const char* caption, unsigned type) {
  OsFake::current->message_boxes.push_back({owner, text, caption, type});
  // Nothing is shown; the call is logged and reports the OK button at once, so code waiting on the
  // box carries on.
  return 1;  // IDOK
}

}  // namespace

// saved_ is copied before any slot is overwritten; table slots not assigned below keep whatever
// they held.
OsFake::OsFake() : saved_(injector::os::api()) {
  current = this;
  auto& api = injector::os::api();
  api.protect = fake_protect;
  api.accessible = fake_accessible;
  api.module_handle = fake_module_handle;
  api.module_from_address = fake_module_from_address;
  api.module_file_name = fake_module_file_name;
  api.module_file_name_wide = fake_module_file_name_wide;
  api.message_box = fake_message_box;
  api.key_state = fake_key_state;
  api.debug_output = fake_debug_output;
  api.debug_output_wide = fake_debug_output_wide;
  api.allocate_lasting = fake_allocate_lasting;
  api.replace_file = fake_replace_file;
  api.create_log_file = fake_create_log_file;
  api.create_folder = fake_create_folder;
  api.write_file = fake_write_file;
}

void OsFake::report_module_path(const std::filesystem::path& module) {
  reported_module_path_ = utf8(module.wstring());
  // The pointer refers into reported_module_path_, so it stays valid until the next call or until
  // this object is destroyed.
  module_file_name_result = reported_module_path_.c_str();
}

OsFake::~OsFake() {
  injector::os::api() = saved_;
  current = nullptr;
}

}  // namespace testkit
