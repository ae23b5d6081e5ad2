// blk_policy.cpp - the one place where the block store prints and ends the
// program.
//
// Every other unit of the store returns its ordinary failures; the fatal
// ones come here, which prints the fixed lines on standard output and ends
// the program as the policy (BlkPolicy::close_at_exit) requires:
//  1. With close_at_exit the end goes through the standard exit, which
//     runs the closing of all files registered at the first open.
//  2. Without it the store closes all files itself, then exits; a block
//     lost while closing turns exit code 0 into 1.
//  3. A fatal error raised while the closing of all files is under way ends
//     the program at once, except a failed write-back without
//     close_at_exit, after which the closing goes on.
#include <cstdio>
#include <cstdlib>

#include "blockstore/blk_internal.h"

namespace {

const char* const kTail =
    "          Unable to Recover from this error.\n"
    "          Data File may be Corrupted!!\n";

bool g_exit_registered = false;  // clos_all is registered to run at program exit

}  // namespace

void blk_register_exit() {
  if (g_exit_registered) return;
  g_exit_registered = true;
  std::atexit(clos_all);
}

void blk_end(int code) {
  BlkState& s = blk_state();
  std::fflush(stdout);
  if (s.closing) std::_Exit(code);                  // the closing itself failed: end at once
  if (s.policy.close_at_exit) std::exit(code);      // runs the closing registered at exit
  clos_all();
  std::fflush(stdout);
  // A block that could not be written back has been reported as fatal:
  // the run does not end as a success.
  if (code == 0 && s.lost_block) code = 1;
  std::exit(code);
}

void blk_fatal(BlkFatal which, int handle, int32_t block) {
  BlkState& s = blk_state();
  if (s.fatal) blk_end(1);  // met again while the program ends: said once already
  s.fatal = true;
  switch (which) {
    case BlkFatal::read: {
      BlkHeader* h = blk_slot(handle);
      std::printf("\n\n*FATAL* - Error during Seek or Read during Read Block!\n");
      std::printf("          Occurred while accessing block %ld\n", static_cast<long>(block));
      std::printf("          from file '%s'\n", h ? h->name : "");
      std::printf("%s", kTail);
      break;
    }
    case BlkFatal::memory:
      std::printf("\n\n*FATAL* - Error During Read No Memory Left for New Block!\n");
      std::printf("%s", kTail);
      break;
    case BlkFatal::zero:
      std::printf("\n\nAttempt to Read Block Zero (0)\n");
      std::printf("*FATAL* - Unable to Recover from this error!!\n");
      break;
  }
  blk_end(1);
}

void blk_fatal_flush() {
  BlkState& s = blk_state();
  if (!s.fatal) {
    std::printf("\n\n*FATAL* - Error Seeking or Writing while Flushing Blocks!\n");
    std::printf("%s", kTail);
    std::fflush(stdout);
  }
  s.fatal = true;
  if (s.closing && !s.policy.close_at_exit) {  // the closing goes on
    s.lost_block = true;
    return;
  }
  blk_end(1);
}
