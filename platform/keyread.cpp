// keyread.cpp - one key press without echo, for the undo confirmation.
#include "platform.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

// One byte from standard input; -1 at the end or on failure.  A break
// does not end the read.
int read_one_byte() {
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(0) == 1; }

bool stderr_is_terminal() { return ::isatty(2) == 1; }

int read_key() {
  struct termios saved;
  if (!stdin_is_terminal() || ::tcgetattr(0, &saved) != 0) return read_one_byte();
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return read_one_byte();
  int c = read_one_byte();
  while (::tcsetattr(0, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
  return c;
}

}  // namespace plat
