#include "link/product_vendor_id.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace isp {
namespace {

// The value in force, as --version says it: our own, an override, or an override that is refused
// out loud rather than dropped without a word.
TEST(ProductVendorId, TheValueInForceSaysWhereItComesFrom) {
  struct Case {
    const char* override_text;  // nullptr: not set
    uint16_t value;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, kProductVendorId, "3a7c"},
      {"12AB", 0x12AB, "12ab (ISP_USB_VENDOR_ID)"},
      {"12345", kProductVendorId,
       "3a7c (ISP_USB_VENDOR_ID \"12345\" is not four hex digits and is not used)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_text ? c.override_text : "unset");
    if (c.override_text) {
      setenv(kVendorIdVariable, c.override_text, 1);
    } else {
      unsetenv(kVendorIdVariable);
    }
    EXPECT_EQ(ProductVendorId(), c.value);
    EXPECT_EQ(VendorIdInForceText(), c.text);
  }
  unsetenv(kVendorIdVariable);
}

}  // namespace
}  // namespace isp
