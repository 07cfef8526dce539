#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <csignal>

#include "app/stop_signals.h"

namespace isp {
namespace {

// Ctrl-C and Ctrl-Break by the numbers the C runtime gives their signals.
constexpr int kCtrlC = SIGINT;
constexpr int kCtrlBreak = 21;  // SIGBREAK

std::atomic<int> g_pending{0};
std::atomic<bool> g_seen{false};

constexpr char kSecondSignal[] =
    "isp: ending at once on a second Ctrl-C: the device may be left partly written\r\n";

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const int signal = event == CTRL_C_EVENT ? kCtrlC : kCtrlBreak;
  if (!g_seen.exchange(true)) {
    g_pending = signal;
    return TRUE;
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSecondSignal, DWORD(sizeof kSecondSignal - 1),
            &written, nullptr);
  // The port's handle closes with the process.
  ExitProcess(UINT(128 + signal));
}

}  // namespace

void InstallStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int PendingStopSignal() { return g_pending; }

void TakeStopSignal() { g_pending = 0; }

const char* StopSignalName(int signal) {
  return signal == kCtrlBreak ? "Ctrl-Break" : signal == kCtrlC ? "Ctrl-C" : "a signal";
}

}  // namespace isp
