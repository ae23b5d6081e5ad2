// break_signal.cpp - the break (Ctrl+C): its handler, installed once, and its flag.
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

// ---- Break signal ----------------------------------------------------------

namespace {
// The handler sets this and only break_seen and clear_break read or reset it, so a break stays
// recorded until it is cleared.
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_break_flags = 0;  // 1: record breaks

// When recording is off, the break is still caught and does nothing, so Ctrl+C no longer ends the
// process.
extern "C" void on_break(int) {
  if (g_break_flags) g_break = 1;
}
}  // namespace

bool install_break(BreakMode mode) {
  if (faults().fail_break_install) return false;
  // The mode is set before the handler goes in, so the first break already sees it.
  g_break_flags = mode == BreakMode::flag ? 1 : 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_break;
  // SA_RESTART makes system calls that a break interrupts resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGINT, &sa, nullptr) != 0) {
    detail::note_error(errno);
    return false;
  }
  return true;
}

bool break_seen() { return g_break != 0; }
void clear_break() { g_break = 0; }

}  // namespace plat
