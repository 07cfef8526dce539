// USB HID devices through the Windows HID class API: SetupAPI lists the HID interfaces, hid.dll
// describes them, a configuration-manager notification tells their arrival and removal (on the
// system's thread pool, so no message window is needed), and the device in use is read with
// overlapped reads on a reader thread of its own.
//
// Devices are known by their interface path, compared without regard to case since the
// notifications and SetupAPI may spell it differently; an id of ours is given the first time a
// path is seen and holds while the device stays attached.
#include <windows.h>
// After windows.h:
#include <cfgmgr32.h>
#include <setupapi.h>

// The toolchain's HID headers declare C functions without saying so to C++, and the usage types
// must come before the headers that use them.
extern "C" {
#include <hidusage.h>
// Then:
#include <hidpi.h>
#include <hidsdi.h>
}

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "transport/hid_event_queue.h"
#include "transport/hid_system_backend.h"
#include "transport/system_text_win32.h"

// The toolchain's cfgmgr32.h has the notification types but not these two declarations.
extern "C" {
CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context,
                                          PCM_NOTIFY_CALLBACK callback,
                                          PHCMNOTIFICATION notification);
CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notification);
}

namespace isp {

namespace {

// The input buffers the HID class keeps for each handle of the device in use.
constexpr ULONG kInputBuffers = 128;
// The longest string a HID device can return, in bytes (126 UTF-16 units and the terminator).
constexpr ULONG kStringBytes = 127 * sizeof(wchar_t);

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(std::max(n, 0)), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring PathKey(std::wstring path) {
  std::transform(path.begin(), path.end(), path.begin(),
                 [](wchar_t c) { return wchar_t(std::towlower(c)); });
  return path;
}

// One of the device's strings; empty when it has none.
template <typename Getter>
std::wstring DeviceString(HANDLE handle, Getter get) {
  wchar_t buffer[kStringBytes / sizeof(wchar_t) + 1] = {};
  if (!get(handle, buffer, kStringBytes)) return {};
  return buffer;
}

// Owns one kernel handle.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

OwnedHandle OpenInterface(const std::wstring& path, DWORD access, DWORD flags) {
  return OwnedHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
}

// The identifiers, strings and report lengths of the HID interface at `path`, read through a
// handle without read or write access (which even devices held by the system grant). Nothing
// when the device cannot be asked.
std::optional<HidDeviceInfo> Describe(const std::wstring& path) {
  OwnedHandle handle = OpenInterface(path, 0, 0);
  if (!handle.valid()) return std::nullopt;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!HidD_GetAttributes(handle.get(), &attributes)) return std::nullopt;
  HidDeviceInfo info;
  info.vendor_id = attributes.VendorID;
  info.product_id = attributes.ProductID;
  info.product = Utf8(DeviceString(handle.get(), HidD_GetProductString));
  info.manufacturer = Utf8(DeviceString(handle.get(), HidD_GetManufacturerString));
  std::wstring serial = DeviceString(handle.get(), HidD_GetSerialNumberString);
  // A device without a serial string answers the request with its language IDs, string 0.
  std::wstring languages = DeviceString(handle.get(), [](HANDLE h, PVOID buffer, ULONG bytes) {
    return HidD_GetIndexedString(h, 0, buffer, bytes);
  });
  if (serial != languages) info.serial = Utf8(serial);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (HidD_GetPreparsedData(handle.get(), &preparsed)) {
    HIDP_CAPS caps{};
    if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
      info.input_length = caps.InputReportByteLength;
      info.output_length = caps.OutputReportByteLength;
    }
    HidD_FreePreparsedData(preparsed);
  }
  return info;
}

// The interface paths of the HID devices attached now.
std::vector<std::wstring> HidInterfacePaths() {
  std::vector<std::wstring> paths;
  GUID hid_class;
  HidD_GetHidGuid(&hid_class);
  HDEVINFO set =
      SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA entry{};
  entry.cbSize = sizeof entry;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, i, &entry); ++i) {
    DWORD bytes = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &bytes, nullptr);
    if (bytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<uint8_t> storage(bytes);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, bytes, nullptr, nullptr)) {
      paths.emplace_back(detail->DevicePath);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

}  // namespace

class Win32HidBackend : public QueuedHidBackend {
 public:
  Win32HidBackend() = default;
  // Stops the notifications (waiting for one in progress) and closes the device in use.
  ~Win32HidBackend() override {
    if (notification_ != nullptr) CM_Unregister_Notification(notification_);
    Close();
  }
  Win32HidBackend(const Win32HidBackend&) = delete;
  Win32HidBackend& operator=(const Win32HidBackend&) = delete;

  // Registers for the plug notifications of HID interfaces; false with `error_text` filled.
  bool WatchPlugs(std::string* error_text) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.u.DeviceInterface.ClassGuid);
    CONFIGRET result =
        CM_Register_Notification(&filter, this, &Win32HidBackend::OnPlug, &notification_);
    if (result == CR_SUCCESS) return true;
    notification_ = nullptr;
    *error_text = "USB devices cannot be watched (configuration manager error " +
                  std::to_string(result) + ")";
    return false;
  }

  bool HasDevice() const override { return write_handle_.valid(); }
  int OutputReportLength() const override { return open_info_.output_length; }

  bool WriteReport(std::span<const uint8_t> report, std::string* error_text,
                   uint32_t* error_code) override {
    DWORD code = ERROR_INVALID_HANDLE;
    if (write_handle_.valid()) {
      DWORD written = 0;
      if (WriteFile(write_handle_.get(), report.data(), DWORD(report.size()), &written, nullptr)) {
        return true;
      }
      code = GetLastError();
    }
    *error_code = code;
    *error_text = SystemErrorText(code);
    return false;
  }

  std::vector<HidDeviceInfo> Enumerate() override {
    std::vector<HidDeviceInfo> infos;
    std::map<std::wstring, uint64_t> seen;
    for (const std::wstring& path : HidInterfacePaths()) {
      auto info = Describe(path);
      if (!info) continue;
      info->id = IdFor(path);
      seen.emplace(PathKey(path), info->id);
      infos.push_back(std::move(*info));
    }
    // A path gone without its removal being told is told now, and its id is not lent again.
    std::lock_guard lock(mutex_);
    for (auto it = ids_by_path_.begin(); it != ids_by_path_.end();) {
      if (seen.contains(it->first)) {
        ++it;
        continue;
      }
      queue_.Push(HidEvent::Removal(it->second));
      it = ids_by_path_.erase(it);
    }
    return infos;
  }

  bool Open(uint64_t id) override {
    Close();
    std::wstring path;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, known] : ids_by_path_) {
        if (known == id) path = key;
      }
    }
    if (path.empty()) return false;
    auto info = Describe(path);
    if (!info) return false;
    info->id = id;
    OwnedHandle writer = OpenInterface(path, GENERIC_READ | GENERIC_WRITE, 0);
    OwnedHandle reader = OpenInterface(path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    OwnedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!writer.valid() || !reader.valid() || !stop.valid()) return false;
    HidD_SetNumInputBuffers(writer.get(), kInputBuffers);
    HidD_SetNumInputBuffers(reader.get(), kInputBuffers);
    write_handle_ = std::move(writer);
    read_handle_ = std::move(reader);
    stop_reader_ = std::move(stop);
    open_info_ = *info;
    reader_ = std::thread([this, id, length = info->input_length] { ReadReports(id, length); });
    return true;
  }

  void Close() override {
    if (!write_handle_.valid()) return;
    SetEvent(stop_reader_.get());
    reader_.join();
    read_handle_.Reset();
    write_handle_.Reset();
    stop_reader_.Reset();
    open_info_ = {};
  }


 private:
  uint64_t IdFor(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    auto [it, added] = ids_by_path_.try_emplace(PathKey(path), next_id_);
    if (added) ++next_id_;
    return it->second;
  }

  // One overlapped read at a time, waiting on its completion and the stop event together. A read
  // error ends the reader: the device is gone or broken, and its removal is told separately.
  void ReadReports(uint64_t id, uint16_t length) {
    OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid()) {
      queue_.Push(HidEvent::ReadError(id));
      return;
    }
    std::vector<uint8_t> buffer(std::max<size_t>(length, 1));
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = done.get();
      ResetEvent(done.get());
      DWORD got = 0;
      if (!ReadFile(read_handle_.get(), buffer.data(), DWORD(buffer.size()), nullptr,
                    &overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        queue_.Push(HidEvent::ReadError(id));
        return;
      }
      HANDLE waits[2] = {done.get(), stop_reader_.get()};
      DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0) {
        CancelIo(read_handle_.get());
        GetOverlappedResult(read_handle_.get(), &overlapped, &got, TRUE);
        return;
      }
      if (!GetOverlappedResult(read_handle_.get(), &overlapped, &got, FALSE)) {
        queue_.Push(HidEvent::ReadError(id));
        return;
      }
      if (got > 0) {
        queue_.Push(
            HidEvent::Input(id, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)));
      }
    }
  }

  // Runs on the system's thread pool.
  static DWORD CALLBACK OnPlug(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                               PCM_NOTIFY_EVENT_DATA data, DWORD) {
    auto* self = static_cast<Win32HidBackend*>(context);
    if (data == nullptr || data->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
      return ERROR_SUCCESS;
    }
    std::wstring path = data->u.DeviceInterface.SymbolicLink;
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) {
      if (auto info = Describe(path)) {
        info->id = self->IdFor(path);
        self->queue_.Push(HidEvent::Arrival(std::move(*info)));
      }
    } else if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
      std::optional<uint64_t> id;
      {
        std::lock_guard lock(self->mutex_);
        auto it = self->ids_by_path_.find(PathKey(path));
        if (it != self->ids_by_path_.end()) {
          id = it->second;
          self->ids_by_path_.erase(it);
        }
      }
      if (id) self->queue_.Push(HidEvent::Removal(*id));
    }
    return ERROR_SUCCESS;
  }

  std::mutex mutex_;  // guards the paths and the next id, shared with the notifications
  std::map<std::wstring, uint64_t> ids_by_path_;  // keyed by the lower-case path
  uint64_t next_id_ = 1;

  // The device in use: a synchronous handle for writing and an overlapped one for the reader.
  OwnedHandle write_handle_;
  OwnedHandle read_handle_;
  OwnedHandle stop_reader_;
  HidDeviceInfo open_info_;
  std::thread reader_;

  HCMNOTIFICATION notification_ = nullptr;
};

std::unique_ptr<HidBackend> MakeSystemHidBackend(std::string* error_text) {
  auto backend = std::make_unique<Win32HidBackend>();
  if (!backend->WatchPlugs(error_text)) return nullptr;
  return backend;
}

}  // namespace isp
