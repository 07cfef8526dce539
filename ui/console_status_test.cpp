// The status display as a production line's log sees it.
#include "ui/console_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace isp {
namespace {

std::string Printed(void (*script)(StatusDisplay&)) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ConsoleStatus console(out);
    StatusDisplay display;
    display.ZQclear();
    display.add_listener(&console);
    script(display);
  }
  std::fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(ConsoleStatus, PrintsEachLineOnceWithItsMark) {
  const std::string text = Printed([](StatusDisplay& d) {
    d.ZQadd("Erasing");
    d.ZQprogress(50, 100, 1);
    d.ZQstatus("ok", 4, 0);
    d.ZQadd("Starting ISP mode");
    d.ZQadd("");
    d.ZQstatus("firmware successfully updated", 0, 10);
    d.ZQadd("Waiting");
  });
  EXPECT_EQ(text,
            "Erasing                                      ok\n"
            "Starting ISP mode\n"
            "firmware successfully updated\n"
            "Waiting\n");
}

}  // namespace
}  // namespace isp
