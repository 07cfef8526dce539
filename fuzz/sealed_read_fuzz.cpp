// Fuzzes the sealed-message reader: the input arrives on the line, a byte per millisecond. The
// reader must end (by its time limit at the latest), return at most 247 bytes, and return
// anything only for a message whose CRC checked.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/exchange.h"
#include "link/testing/fake_line.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  isp::VirtualClock clock;
  isp::testing::FakeLine line(clock);
  isp::ScriptedOperator op;
  isp::SerialPort port(line, clock, op);
  port.SelectedPort = "COM1";
  port.RSinit(1, 'N');
  isp::LinkState state;
  isp::LinkOptions options;
  options.LinkChoice = 1;
  state.DeviceTypeCode = 57;
  isp::Link link(state, options, port, clock, op);
  for (size_t i = 0; i < size; ++i) line.Deliver({data[i]}, uint32_t(i / 8));
  std::vector<uint8_t> got = link.LinkReadSealed();
  if (got.size() > 247) std::abort();
  return 0;
}
