/*
 * Describes the ports a backend lists and turns that list into text for a person or into udev
 * rules. DescribePorts sorts the names, resolves each one's device path and fills in USB
 * attributes. PortListingText and UdevRuleText only read the resulting vector. The rules treat
 * every entry with the same resolved path as one adapter. An adapter keeps any COM number already
 * linked to it, and the others take the lowest numbers no COM link holds.
 */
#include "transport/port_info.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "transport/serial_backend.h"
#include "transport/serial_port.h"

namespace isp {
namespace {

// n of a name "COM<n>"; nothing for other names.
std::optional<int> ComNumber(std::string_view name) {
  // The length bounds allow one to four digits, so n is at most 9999 and cannot overflow; "COM"
  // alone and "COM12345" give nothing, "COM12" gives 12.
  if (name.size() < 4 || name.size() > 7 || name.substr(0, 3) != "COM") return std::nullopt;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether a rule can hold `value` between its quotes and match it as it is: printable ASCII
// without the quote, the backslash, and the characters of udev's patterns (* ? [ |).
bool QuotableAsIs(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // A quote or backslash would end or escape the rule's string, and a pattern character would
    // turn an exact match into a glob.
    return c >= 0x20 && c <= 0x7E && std::string_view("\"\\*?[|").find(c) == std::string_view::npos;
  });
}

// A device string for a comment line: control characters become spaces.
std::string CommentText(std::string text) {
  for (char& c : text) {
    // A newline from a device string would end the comment and leave the rest as a line udev reads
    // as a rule.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string UsbNames(const PortInfo& p) {
  // The space goes in only when both are present: "FTDI" and "FT232R" give "FTDI FT232R", and one
  // alone gives just that one.
  return p.manufacturer + (p.manufacturer.empty() || p.product.empty() ? "" : " ") + p.product;
}

}  // namespace

std::vector<PortInfo> DescribePorts(SerialBackend& backend) {
  std::vector<std::string> names = backend.ListPorts();
  SortPortNames(names);
  std::vector<PortInfo> ports;
  for (std::string& name : names) {
    PortInfo info;
    // The path is read before the name is moved away, since DevicePath needs the name.
    info.path = backend.DevicePath(name);
    info.name = std::move(name);
    ReadUsbAttributes(info);
    ports.push_back(std::move(info));
  }
  return ports;
}

std::string PortListingText(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "no serial ports\n";
  std::string text;
  for (const PortInfo& p : ports) {
    text += p.name + "  " + p.path;
    // A non-empty usb_vendor is what marks a USB adapter here.
    if (!p.usb_vendor.empty()) {
      text += "  usb " + p.usb_vendor + ":" + p.usb_product;
      if (!p.usb_serial.empty()) text += " serial " + p.usb_serial;
      const std::string names = UsbNames(p);
      if (!names.empty()) text += " (" + names + ")";
    }
    text += "\n";
  }
  return text;
}

std::string UdevRuleText(const std::vector<PortInfo>& ports, const std::string& device_folder) {
  // The adapters, one per device (a COM<n> link and the tty it leads to are one adapter), named
  // by their tty where it is listed; the numbers of the COM<n> links there are.
  std::vector<const PortInfo*> adapters;
  // Holds the numbers of every COM link, USB or not, so that new numbers avoid all of them.
  std::set<int> taken;
  for (const PortInfo& p : ports) {
    if (std::optional<int> n = ComNumber(p.name)) taken.insert(*n);
    if (p.usb_vendor.empty()) continue;
    auto same = std::find_if(adapters.begin(), adapters.end(),
                             [&](const PortInfo* a) { return a->path == p.path; });
    if (same == adapters.end()) {
      adapters.push_back(&p);
    } else if (ComNumber((*same)->name) && !ComNumber(p.name)) {
      *same = &p;
    }
  }
  if (adapters.empty()) return {};

  // Two links to one tty, such as COM3 and COM7, keep the lowest, 3.
  auto linked_number = [&](const PortInfo& adapter) -> std::optional<int> {
    std::optional<int> lowest;
    for (const PortInfo& p : ports) {
      const std::optional<int> n = ComNumber(p.name);
      if (n && p.path == adapter.path && (!lowest || *n < *lowest)) lowest = n;
    }
    return lowest;
  };
  auto serial_tells_apart = [&](const PortInfo& adapter) {
    if (adapter.usb_serial.empty() || !QuotableAsIs(adapter.usb_serial)) return false;
    // The count includes the adapter itself, so 1 means no other adapter has the same vendor,
    // product and serial.
    return std::count_if(adapters.begin(), adapters.end(), [&](const PortInfo* a) {
             return a->usb_vendor == adapter.usb_vendor && a->usb_product == adapter.usb_product &&
                    a->usb_serial == adapter.usb_serial;
           }) == 1;
  };

  std::string text =
      "\n"
      "# udev rules: a COM<n> link in /dev for each USB serial adapter, which the person at the\n"
      "# seat may open. Put them in a file of /etc/udev/rules.d/ numbered below 73 (such as\n"
      "# 70-isp-ports.rules), run \"udevadm control --reload\" and plug the adapters in again.\n";
  if (device_folder != "/dev") {
    text += "# Note: the program looks for COM<n> in " + device_folder +
            " (ISP_DEVICE_DIR), and udev makes these links in /dev.\n";
  }
  int next = 1;
  for (const PortInfo* adapter : adapters) {
    std::optional<int> number = linked_number(*adapter);
    if (!number) {
      while (taken.count(next) != 0) ++next;
      number = next;
      taken.insert(next);
    }
    // Where only a COM link was listed, the tty is the last part of its resolved path.
    const std::string tty = ComNumber(adapter->name)
                                ? adapter->path.substr(adapter->path.rfind('/') + 1)
                                : adapter->name;
    std::string comment = "# " + tty + ": usb " + adapter->usb_vendor + ":" + adapter->usb_product;
    std::string match = "SUBSYSTEM==\"tty\", ";
    const std::string ids = "ATTRS{idVendor}==\"" + adapter->usb_vendor +
                            "\", ATTRS{idProduct}==\"" + adapter->usb_product + "\", ";
    if (serial_tells_apart(*adapter)) {
      comment += " serial " + adapter->usb_serial;
      match += ids + "ATTRS{serial}==\"" + adapter->usb_serial + "\", ";
    } else {
      comment += adapter->usb_serial.empty()         ? ", no serial number"
                 : QuotableAsIs(adapter->usb_serial) ? ", a serial number another adapter has too"
                                                     : ", a serial number a rule cannot quote";
      if (adapter->usb_port.empty()) {
        comment += ": this rule matches every adapter of its type";
        match += ids;
      } else {
        comment += ": matched by its USB socket " + adapter->usb_port;
        // KERNELS ties the rule to the socket on the bus, so another adapter of the same type
        // plugged in there matches it too.
        match += "KERNELS==\"" + adapter->usb_port + "\", " + ids;
      }
    }
    const std::string names = UsbNames(*adapter);
    if (!names.empty()) comment += " (" + names + ")";
    text += CommentText(comment) + "\n";
    text += match + "SYMLINK+=\"COM" + std::to_string(*number) + "\", TAG+=\"uaccess\"\n";
  }
  return text;
}

}  // namespace isp
