#include "transport/hid_hidapi_posix.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "transport/hid_report_descriptor.h"
#include "transport/hid_system_backend.h"

namespace isp {

namespace {

// hidapi keeps one error text for calls that concern no open device (enumerating, opening,
// closing) without a lock: those calls take turns here.
std::mutex hidapi_mutex;

// The whole of an input report however long the descriptor says it is.
constexpr size_t kReadBufferBytes = 4096;

constexpr char kNoDeviceText[] = "No USB device is in use.";

// hidapi's wide strings (UTF-32 here) as UTF-8.
std::string Utf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) {
    auto c = uint32_t(*text);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The report lengths of a hidraw node from the descriptor sysfs shows beside it.
std::optional<HidReportLengths> LengthsOfNode(const std::string& node) {
  auto slash = node.rfind('/');
  std::string name = node.substr(slash == std::string::npos ? 0 : slash + 1);
  std::ifstream file("/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<uint8_t> descriptor((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  return ReportLengthsFromDescriptor(descriptor);
}

void CloseHandle(hid_device* handle) {
  if (handle == nullptr) return;
  std::lock_guard lock(hidapi_mutex);
  hid_close(handle);
}

}  // namespace

std::unique_ptr<HidapiBackend> HidapiBackend::Make(std::string* error_text) {
  {
    std::lock_guard lock(hidapi_mutex);
    if (hid_init() != 0) {
      *error_text = "The USB HID library cannot start: " + Utf8(hid_error(nullptr));
      return nullptr;
    }
  }
  udev* context = udev_new();
  if (context == nullptr) {
    *error_text = "USB devices cannot be watched: no udev context.";
    return nullptr;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  int fds[2] = {-1, -1};
  if (monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    *error_text = std::string("USB devices cannot be watched: ") + std::strerror(errno);
    if (monitor != nullptr) udev_monitor_unref(monitor);
    udev_unref(context);
    return nullptr;
  }
  return std::unique_ptr<HidapiBackend>(new HidapiBackend(context, monitor, fds[0], fds[1]));
}

HidapiBackend::HidapiBackend(udev* context, udev_monitor* monitor, int stop_read, int stop_write)
    : udev_(context), monitor_(monitor), stop_read_(stop_read), stop_write_(stop_write) {
  monitor_thread_ = std::thread([this] { WatchPlugs(); });
}

HidapiBackend::~HidapiBackend() {
  Close();
  const char one = 1;
  [[maybe_unused]] ssize_t n = write(stop_write_, &one, 1);
  monitor_thread_.join();
  close(stop_read_);
  close(stop_write_);
  udev_monitor_unref(monitor_);
  udev_unref(udev_);
}

std::map<std::string, HidapiBackend::Attached> HidapiBackend::Scan() {
  std::map<std::string, Attached> found;
  std::lock_guard hidapi_lock(hidapi_mutex);
  hid_device_info* all = hid_enumerate(0, 0);
  std::lock_guard lock(mutex_);
  // hidapi lists a node once per top-level usage: the first entry speaks for the node.
  for (hid_device_info* d = all; d != nullptr; d = d->next) {
    if (d->path == nullptr || found.contains(d->path)) continue;
    std::string node = d->path;
    auto [it, added] = ids_by_node_.try_emplace(node, next_id_);
    if (added) ++next_id_;
    Attached entry;
    entry.info.id = it->second;
    entry.info.vendor_id = d->vendor_id;
    entry.info.product_id = d->product_id;
    entry.info.product = Utf8(d->product_string);
    entry.info.serial = Utf8(d->serial_number);
    entry.info.manufacturer = Utf8(d->manufacturer_string);
    entry.info.input_length = kDefaultReportLength;
    entry.info.output_length = kDefaultReportLength;
    if (auto lengths = LengthsOfNode(node)) {
      entry.info.input_length = lengths->input_length;
      entry.info.output_length = lengths->output_length;
      entry.numbered = lengths->numbered;
    }
    found.emplace(std::move(node), std::move(entry));
  }
  hid_free_enumeration(all);
  // A node that has gone is removed here when its removal has not been seen yet (the monitor's
  // notice may come later, or never without a udev daemon): the removal is told once, and the id
  // is not lent to the next device on the same node.
  for (auto it = ids_by_node_.begin(); it != ids_by_node_.end();) {
    if (found.contains(it->first)) {
      ++it;
      continue;
    }
    queue_.Push(HidEvent::Removal(it->second));
    it = ids_by_node_.erase(it);
  }
  return found;
}

std::vector<HidDeviceInfo> HidapiBackend::Enumerate() {
  std::vector<HidDeviceInfo> infos;
  for (auto& [node, entry] : Scan()) infos.push_back(std::move(entry.info));
  return infos;
}

bool HidapiBackend::Open(uint64_t id) {
  Close();
  for (auto& [node, entry] : Scan()) {
    if (entry.info.id != id) continue;
    hid_device* writer = nullptr;
    hid_device* reader = nullptr;
    {
      std::lock_guard lock(hidapi_mutex);
      writer = hid_open_path(node.c_str());
      reader = writer != nullptr ? hid_open_path(node.c_str()) : nullptr;
    }
    if (reader == nullptr) {
      CloseHandle(writer);
      return false;
    }
    write_handle_ = writer;
    read_handle_ = reader;
    open_info_ = entry.info;
    stop_reader_ = false;
    reader_ = std::thread(
        [this, reader, id, numbered = entry.numbered, length = entry.info.input_length] {
          ReadReports(reader, id, numbered, length);
        });
    return true;
  }
  return false;
}

void HidapiBackend::Close() {
  if (write_handle_ == nullptr) return;
  stop_reader_ = true;
  reader_.join();
  CloseHandle(read_handle_);
  CloseHandle(write_handle_);
  read_handle_ = nullptr;
  write_handle_ = nullptr;
  open_info_ = {};
}

bool HidapiBackend::WriteReport(std::span<const uint8_t> report, std::string* error_text,
                                uint32_t* error_code) {
  if (write_handle_ == nullptr) {
    *error_text = kNoDeviceText;
    *error_code = ENODEV;
    return false;
  }
  errno = 0;
  int written = hid_write(write_handle_, report.data(), report.size());
  int error = errno;
  if (written >= 0) return true;
  *error_code = uint32_t(error);
  *error_text = error != 0 ? std::strerror(error) : Utf8(hid_error(write_handle_));
  return false;
}

// hidraw gives the report without its ID byte when the device numbers no reports: it is put back
// as 0, so that every report reaches the procedure with its ID first. A read error ends the
// reader: the node is gone or broken, and its removal follows from the monitor.
void HidapiBackend::ReadReports(hid_device* handle, uint64_t id, bool numbered, size_t length) {
  std::vector<uint8_t> buffer(std::max(kReadBufferBytes, length));
  const size_t offset = numbered ? 0 : 1;
  while (!stop_reader_) {
    int n = hid_read_timeout(handle, buffer.data() + offset, buffer.size() - offset, kReadSliceMs);
    if (n < 0) {
      queue_.Push(HidEvent::ReadError(id));
      return;
    }
    if (n == 0) continue;
    buffer[0] = numbered ? buffer[0] : 0;
    queue_.Push(HidEvent::Input(
        id, std::vector<uint8_t>(buffer.begin(), buffer.begin() + offset + size_t(n))));
  }
}

void HidapiBackend::WatchPlugs() {
  pollfd fds[2] = {{.fd = udev_monitor_get_fd(monitor_), .events = POLLIN, .revents = 0},
                   {.fd = stop_read_, .events = POLLIN, .revents = 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) continue;
    const char* action = udev_device_get_action(device);
    const char* node_text = udev_device_get_devnode(device);
    std::string node = node_text != nullptr ? node_text : "";
    std::string what = action != nullptr ? action : "";
    udev_device_unref(device);
    if (node.empty()) continue;
    if (what == "add") {
      auto found = Scan();
      auto it = found.find(node);
      if (it != found.end()) queue_.Push(HidEvent::Arrival(std::move(it->second.info)));
    } else if (what == "remove") {
      std::optional<uint64_t> id;
      {
        std::lock_guard lock(mutex_);
        auto it = ids_by_node_.find(node);
        if (it != ids_by_node_.end()) {
          id = it->second;
          ids_by_node_.erase(it);
        }
      }
      if (id) queue_.Push(HidEvent::Removal(*id));
    }
  }
}

std::unique_ptr<HidBackend> MakeSystemHidBackend(std::string* error_text) {
  return HidapiBackend::Make(error_text);
}

}  // namespace isp
