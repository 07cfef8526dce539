#include "transport/hid_hidapi_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>

#include "transport/hid_system_backend.h"

namespace isp {
namespace {

// The machine's own devices: there may be none, and a container may have no udev at all.
class SystemHid : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = MakeSystemHidBackend(&error);
    if (backend_ == nullptr) {
      ASSERT_FALSE(error.empty());
      GTEST_SKIP() << "no udev monitor here: " << error;
    }
  }
  std::unique_ptr<HidBackend> backend_;
};

TEST_F(SystemHid, EnumeratesWithStableDistinctIdsAndAnEventDescriptor) {
  EXPECT_GE(fcntl(backend_->EventFd(), F_GETFD), 0);
  auto first = backend_->Enumerate();
  auto second = backend_->Enumerate();
  std::set<uint64_t> ids;
  for (const HidDeviceInfo& info : first) {
    EXPECT_NE(info.id, 0u);
    EXPECT_TRUE(ids.insert(info.id).second) << "two devices share id " << info.id;
  }
  // Between two looks a device may come or go, but one that stays keeps its id.
  for (const HidDeviceInfo& again : second) {
    for (const HidDeviceInfo& before : first) {
      if (before.id == again.id) {
        EXPECT_EQ(before.product_id, again.product_id);
      }
    }
  }
  EXPECT_FALSE(backend_->HasDevice());
}

TEST_F(SystemHid, UnknownDeviceIsRefusedAndNothingIsInUse) {
  EXPECT_FALSE(backend_->Open(UINT64_MAX));
  EXPECT_FALSE(backend_->HasDevice());
  EXPECT_EQ(backend_->OutputReportLength(), 0);
  std::string text;
  uint32_t code = 0;
  const uint8_t report[] = {1, 0x80, 0, 0};
  EXPECT_FALSE(backend_->WriteReport(report, &text, &code));
  EXPECT_FALSE(text.empty());
  EXPECT_NE(code, 0u);
  backend_->Close();  // nothing in use: nothing to do
  EXPECT_FALSE(backend_->HasDevice());
}

// Destruction stops the monitor thread, which sleeps on its descriptor: a backend that failed to
// wake and join it would hang here. Several in a row also share hidapi's global state safely.
TEST_F(SystemHid, BackendsComeAndGoWithoutHanging) {
  for (int i = 0; i < 3; ++i) {
    std::string error;
    auto another = MakeSystemHidBackend(&error);
    ASSERT_NE(another, nullptr) << error;
    another->Enumerate();
  }
  backend_.reset();
}

// A device that opens (where the test may open one) reads and closes without leaving its reader
// behind.
TEST_F(SystemHid, AnOpenableDeviceClosesWithItsReader) {
  for (const HidDeviceInfo& info : backend_->Enumerate()) {
    if (!backend_->Open(info.id)) continue;
    EXPECT_TRUE(backend_->HasDevice());
    EXPECT_EQ(backend_->OutputReportLength(), info.output_length);
    backend_->Close();
    EXPECT_FALSE(backend_->HasDevice());
    return;
  }
  GTEST_SKIP() << "no HID device here that this user may open";
}

}  // namespace
}  // namespace isp
