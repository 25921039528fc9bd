#include "aimcam/aim_settings.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "aimcam/aim_redirect.hpp"
#include "aimcam/settings_format.hpp"
#include "injector/memory.hpp"
#include "injector/note.hpp"
#include "injector/os.hpp"
#include "shared/host_interface.hpp"
#include "shared/kit_context.hpp"
#include "shared/plugin_folder.hpp"

namespace aimcam {

std::int32_t live_reload = 0;
std::array<std::array<float, 7>, 4> camera_rows{};

namespace {

wchar_t settings_path[hostkit::kFolderBufferSize];
// The part of the file that 31 line reads can reach; static, so a load
// (every frame in live-reload mode) allocates nothing.
char file_bytes[kMaxSettingsBytes];

// The host's aim values and aim table lie in one stretch of its data, which
// is written plainly, without a protection change. Whether that stretch can
// be written is asked once per load, not once per value (each asking is a
// system call), and nothing is written where it cannot.
constexpr std::uintptr_t kHostDataBegin = host::kAimValue8CC4A0;
constexpr std::uintptr_t kHostDataEnd = host::kAimTable + host::kAimTableFloats * sizeof(float);
static_assert(host::kAimValue8CC4A8 > kHostDataBegin && host::kAimValue8CC4B8 < host::kAimTable);

bool host_data_writable() {
  return injector::os::api().accessible(kHostDataBegin, kHostDataEnd - kHostDataBegin,
                                        injector::os::Access::write);
}

void write_host_data(std::uintptr_t address, const void* source, std::size_t size) {
  std::memcpy(reinterpret_cast<void*>(address), source, size);
}

// The constant sits inside host code: it is written (with the protection
// lifted) only when the code holds another value. In live-reload mode the
// file is loaded in every frame; a frame whose file holds the same value
// then opens no protection window on the game's code.
void write_code_constant(std::uintptr_t host_address, float value) {
  const std::uintptr_t address = hostkit::resolve_address(host_address);
  const auto wanted = std::bit_cast<std::uint32_t>(value);
  std::uint32_t there = ~wanted;  // what an unreadable place counts as: another value
  injector::read_raw(&there, sizeof there, address, false);
  if (there != wanted) injector::write_value<float>(address, value);
}

class HostSink final : public SettingsSink {
 public:
  explicit HostSink(bool data_writable) : data_writable_(data_writable) {}

  void on_line(const LineSpec& format, std::string_view, const LineScan& scan) override {
    const int count = scan.converted;
    switch (format.target) {
      case Target::Header:
        break;
      case Target::LiveReload:
        if (count > 0) live_reload = scan.integer;
        break;
      case Target::HostValue:
        if (count > 0 && data_writable_) {
          write_host_data(format.host_address, &scan.floats[0], sizeof(float));
        }
        break;
      case Target::CodeConstant:
        if (count > 0) write_code_constant(format.host_address, scan.floats[0]);
        break;
      case Target::CameraRow:
        for (int i = 0; i < count; ++i) camera_rows[format.index][i] = scan.floats[i];
        break;
      case Target::WeaponSlot:
        for (int i = 0; i < count; ++i) weapon_offsets[format.index][i] = scan.floats[i];
        break;
    }
  }

  void on_camera_rows_done() override {
    static_assert(sizeof camera_rows == host::kAimTableFloats * sizeof(float));
    if (data_writable_) write_host_data(host::kAimTable, camera_rows.data(), sizeof camera_rows);
  }

 private:
  bool data_writable_;
};

}  // namespace

const wchar_t* aim_settings_path() {
  // The folder as the system names it: a narrow path would lose the letters
  // the ANSI code page has not got, and name another folder or none.
  settings_path[0] = L'\0';
  const wchar_t* folder = hostkit::plugin_folder_wide();
  if (folder == nullptr) return settings_path;
  const std::size_t folder_length = std::wcslen(folder);
  constexpr std::size_t name_length = std::size(kSettingsFileName) - 1;
  if (folder_length + name_length >= std::size(settings_path)) return settings_path;
  std::wmemcpy(settings_path, folder, folder_length);
  std::wmemcpy(settings_path + folder_length, kSettingsFileName, name_length + 1);
  return settings_path;
}

bool load_aim_settings() {
  const wchar_t* path = aim_settings_path();
  std::FILE* file = path[0] != L'\0' ? _wfopen(path, L"rb") : nullptr;
  if (file == nullptr) {
    injector::leave_note("aimcam: cannot open the settings file aimingSets.dat\n");
    return false;
  }
  const std::size_t size = std::fread(file_bytes, 1, sizeof file_bytes, file);
  std::fclose(file);
  HostSink sink(host_data_writable());
  read_settings(std::string_view(file_bytes, size), sink);
  return true;
}

}  // namespace aimcam
