// A serial backend that passes everything to the machine's backend and lets an observer hear the
// bytes written and read: the communication log listens here.
#pragma once

#include "transport/serial_backend.h"
#include "transport/traffic_observer.h"

namespace isp {

class TrafficTap : public SerialBackend {
 public:
  // `inner` must outlive the tap; `observer` may be null (nothing is heard).
  explicit TrafficTap(SerialBackend& inner, TrafficObserver* observer = nullptr)
      : inner_(inner), observer_(observer) {}
  void set_observer(TrafficObserver* observer) { observer_ = observer; }

  std::vector<std::string> ListPorts() override { return inner_.ListPorts(); }
  bool Open(const std::string& name, uint32_t baud, Parity parity) override {
    return inner_.Open(name, baud, parity);
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  ReadResult ReadByte(uint8_t* byte) override;
  void Write(std::span<const uint8_t> bytes) override;
  void SetDtr(bool on) override { inner_.SetDtr(on); }
  void SetRts(bool on) override { inner_.SetRts(on); }
  bool GetCts() override { return inner_.GetCts(); }
  bool WaitReadable(uint32_t timeout_ms) override { return inner_.WaitReadable(timeout_ms); }
  uint32_t LastErrorCode() const override { return inner_.LastErrorCode(); }

 private:
  SerialBackend& inner_;
  TrafficObserver* observer_;
};

}  // namespace isp
