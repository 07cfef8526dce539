#include "transport/hid_system_backend.h"

namespace isp {

// Windows has no emulation socket: the machine's own devices.
std::unique_ptr<HidBackend> MakeHidBackendInForce(const std::string& program_version,
                                                  std::string* error_text) {
  return MakeSystemHidBackend(error_text);
}

}  // namespace isp
