/*
 * Reads a tty's USB adapter attributes from Linux sysfs and gives this platform's udev rules. It
 * starts from the tty's sysfs device link and climbs to the folder that carries idVendor. It then
 * reads that folder's attribute files.
 */
#include <filesystem>
#include <fstream>

#include "transport/port_info.h"
#include "transport/serial_backend_posix.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

std::string ReadAttribute(const fs::path& folder, const char* name) {
  // A missing file leaves the value empty, since getline then reads nothing.
  std::ifstream in(folder / name);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace

// The USB device is the first folder above the tty's device that has idVendor.
void ReadUsbAttributes(PortInfo& info) {
  std::error_code ec;
  fs::path device =
      fs::canonical(fs::path("/sys/class/tty") / fs::path(info.path).filename() / "device", ec);
  if (ec) return;
  // It climbs at most six levels and never the root itself.
  for (int up = 0; up < 6 && !device.empty() && device != device.root_path(); ++up) {
    if (fs::exists(device / "idVendor", ec)) {
      info.usb_vendor = ReadAttribute(device, "idVendor");
      info.usb_product = ReadAttribute(device, "idProduct");
      info.usb_serial = ReadAttribute(device, "serial");
      info.manufacturer = ReadAttribute(device, "manufacturer");
      info.product = ReadAttribute(device, "product");
      // The USB device folder is named by its place on the bus, which is what KERNELS matches.
      info.usb_port = device.filename().string();
      return;
    }
    device = device.parent_path();
  }
}

std::string PortRuleText(const std::vector<PortInfo>& ports) {
  // A fresh backend reads ISP_DEVICE_DIR, so the rules' folder note matches where the program
  // looks.
  return UdevRuleText(ports, PosixSerialBackend().device_dir());
}

}  // namespace isp
