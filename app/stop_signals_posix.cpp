#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "app/stop_signals.h"
#include "transport/serial_backend_posix.h"

namespace isp {
namespace {

volatile sig_atomic_t g_pending = 0;  // the first signal, until it is taken
volatile sig_atomic_t g_seen = 0;     // a signal came already: the next one ends the program

constexpr char kSecondSignal[] =
    "isp: ending at once on a second signal: the device may be left partly written\n";

void OnStopSignal(int signal) {
  if (g_seen == 0) {
    g_seen = 1;
    g_pending = signal;
    return;
  }
  // Only what a signal handler may do: write, ioctl, close, _exit.
  ssize_t ignored = ::write(STDERR_FILENO, kSecondSignal, sizeof kSecondSignal - 1);
  (void)ignored;
  ReleaseOpenPortNow();
  ::_exit(128 + signal);
}

}  // namespace

void InstallStopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

int PendingStopSignal() { return g_pending; }

void TakeStopSignal() { g_pending = 0; }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace isp
