// platform.cpp - the platform's own state: the last error, the fault countdowns and the
// crash point that tests arm.
#include "platform.h"
#include "platform_detail.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {
int g_errno = 0;
Faults g_faults;
}  // namespace

int detail::fail(int e) {
  g_errno = e;
  return -1;
}

// Counts a call of one kind down; true when this call must fail.
bool detail::fault_hits(int& countdown) {
  if (countdown <= 0) return false;
  if (--countdown == 0) {
    if (g_faults.sticky) countdown = 1;  // stays armed: every later call fails too
    return true;
  }
  return false;
}

namespace {
int g_crash_countdown = 0;
bool g_crash_read = false;  // the environment variable has been looked at
}  // namespace

int last_error() { return g_errno; }
Faults& faults() { return g_faults; }


int& crash_countdown() {
  g_crash_read = true;  // set by a test: the environment no longer counts
  return g_crash_countdown;
}

void crash_point() {
  if (!g_crash_read) {
    g_crash_read = true;
    if (const char* v = std::getenv(kCrashVar)) {
      g_crash_countdown = std::atoi(v);
      ::unsetenv(kCrashVar);
    }
  }
  if (g_crash_countdown > 0 && --g_crash_countdown == 0) {
    detail::power_loss();  // with the power cut on, what it would lose goes first
    ::_exit(kCrashStatus);
  }
}

void reset_faults() {
  g_faults = Faults{};
  g_crash_countdown = 0;
  detail::reset_safety_faults();
}
void detail::note_error(int e) { g_errno = e; }

}  // namespace plat
