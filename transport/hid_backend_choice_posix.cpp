/*
 * Chooses the HID backend: the emulator named by the environment variable when it is set and
 * non-empty, otherwise the machine's own devices.
 */
#include <cstdlib>

#include "transport/hid_emulation_posix.h"
#include "transport/hid_system_backend.h"

namespace isp {

std::unique_ptr<HidBackend> MakeHidBackendInForce(const std::string& program_version,
                                                  std::string* error_text) {
  const char* socket_path = std::getenv(kUsbEmulationVariable);
  if (socket_path == nullptr || *socket_path == '\0') return MakeSystemHidBackend(error_text);
  return MakeEmulatedHidBackend(socket_path, program_version, error_text);
}

}  // namespace isp
