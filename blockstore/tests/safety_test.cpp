// Locks, the reasons of a failed open, creation that never goes through an
// existing name, and what clos_blk reports.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/testing/check_file.h"
#include "blockstore/tests/test_util.h"
#include "platform/platform.h"

// Failures name the reason.
inline void PrintTo(BlkOpenError e, std::ostream* os) {
  static const char* const names[] = {"none", "missing", "not_regular", "directory",
                                      "locked", "no_slot", "unreadable"};
  *os << names[static_cast<int>(e)];
}

namespace {

using namespace blktest;
using namespace blkfmt;

class SafetyTest : public BothPolicies {
 protected:
  void SetUp() override {
    BothPolicies::SetUp();
    dir = fresh_dir("safety");
  }
  std::string grouped(const char* name, int modulo = 2, int separation = 1) {
    std::string path = dir + "/" + name;
    make_grouped(path, modulo, separation);
    return path;
  }
  std::string dir;
};
INSTANTIATE_TEST_SUITE_P(Policies, SafetyTest, ::testing::Values(BlkPolicy::roomy(), BlkPolicy::lean()),
                         policy_name);

// Readers share a file, a writer has it alone, for as long as it is open.
TEST_P(SafetyTest, OpeningsLockTheFileUntilClosed) {
  std::string path = grouped("f");
  struct Case {
    BlkMode first, second;
    bool second_opens;
  } cases[] = {
      {BlkMode::read_only, BlkMode::read_only, true},
      {BlkMode::read_only, BlkMode::read_write, false},
      {BlkMode::read_write, BlkMode::read_only, false},
      {BlkMode::read_write, BlkMode::read_write, false},
  };
  for (const Case& c : cases) {
    int a = open_blk(path.c_str(), c.first);
    ASSERT_GE(a, 0);
    int b = open_blk(path.c_str(), c.second);
    EXPECT_EQ(b >= 0, c.second_opens);
    EXPECT_EQ(blk_open_error(), c.second_opens ? BlkOpenError::none : BlkOpenError::locked);
    if (b >= 0) {
      EXPECT_EQ(clos_blk(b), 1);
    }
    EXPECT_EQ(clos_blk(a), 1);
    int again = open_blk(path.c_str(), c.second);
    EXPECT_GE(again, 0) << "the lock ended with the close";
    clos_blk(again);
  }
}

// Why an open failed, for every reason the store tells apart; a FIFO is
// refused at once, never waited on.
TEST_P(SafetyTest, OpenErrorTellsWhy) {
  std::string file = grouped("f");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  put_bytes(dir + "/odd", std::string(700, 'a'));
  ASSERT_EQ(::symlink("f", (dir + "/link").c_str()), 0);
  struct Case {
    std::string path;
    BlkOpenError why;
  } cases[] = {
      {file, BlkOpenError::none},
      {dir + "/link", BlkOpenError::none},
      {dir + "/missing", BlkOpenError::missing},
      {dir + "/f/below", BlkOpenError::missing},
      {"", BlkOpenError::missing},
      {dir + "/sub", BlkOpenError::directory},
      {dir + "/fifo", BlkOpenError::not_regular},
      {"/dev/null", BlkOpenError::not_regular},
      {dir + "/odd", BlkOpenError::unreadable},
  };
  for (const Case& c : cases) {
    for (BlkMode mode : {BlkMode::read_only, BlkMode::read_write}) {
      SCOPED_TRACE(c.path);
      int h = open_blk(c.path.c_str(), mode);
      EXPECT_EQ(h >= 0, c.why == BlkOpenError::none);
      EXPECT_EQ(blk_open_error(), c.why);
      if (h >= 0) clos_blk(h);
    }
  }
  int handles[blkfmt::kMaxFiles];
  for (int& h : handles) h = open_blk_ro(file.c_str());
  EXPECT_EQ(open_blk_ro(file.c_str()), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::no_slot);
  for (int h : handles) clos_blk(h);
}

// The search passes over what cannot be a block file, but a file that is
// there and in use is the file asked for: the search ends there.
TEST_P(SafetyTest, SearchPassesOverAFifoButStopsAtAFileInUse) {
  std::string cwd = dir + "/cwd", other = dir + "/other";
  ASSERT_EQ(::mkdir(cwd.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((cwd + "/p").c_str(), 0644), 0);
  make_grouped(other + "/p", 1, 1);
  make_grouped(cwd + "/q", 1, 1);
  make_grouped(other + "/q", 1, 1);
  ScopedCwd in(cwd);
  ScopedEnv env("SAFETYDIRS", other.c_str());
  set_blkenv("safetydirs");
  int h = open_blk_ro("p");
  ASSERT_GE(h, 0);
  EXPECT_EQ(blk_hdr(h)->path, other + "/p");
  clos_blk(h);

  int holder = open_blk_rw((cwd + "/q").c_str());
  ASSERT_GE(holder, 0);
  EXPECT_EQ(open_blk_ro("q"), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::locked);
  clos_blk(holder);
}

// A creation empties a file only under its lock: a file in use stays as it
// is, and what is not a regular file is refused without waiting.
TEST_P(SafetyTest, CreationLeavesAFileInUseAlone) {
  std::string path = grouped("f");
  std::string before = file_bytes(path);
  int h = open_blk_ro(path.c_str());
  BlkHeader tmpl;
  tmpl.kind = kKindGrouped;
  tmpl.modulo = 5;
  tmpl.separation = 1;
  EXPECT_EQ(crea_blk(path.c_str(), &tmpl), 0);
  EXPECT_EQ(file_bytes(path), before);
  clos_blk(h);
  EXPECT_EQ(crea_blk(path.c_str(), &tmpl), 1);
  EXPECT_EQ(file_bytes(path).size(), 6u * kBlockSize);

  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  EXPECT_EQ(crea_blk((dir + "/fifo").c_str(), &tmpl), 0);
}

TEST_P(SafetyTest, NewFileNeverGoesThroughAnExistingName) {
  std::string taken = grouped("taken");
  std::string before = file_bytes(taken);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("elsewhere", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  BlkHeader tmpl;
  tmpl.kind = kKindGrouped;
  tmpl.modulo = 3;
  tmpl.separation = 1;
  struct Case {
    const char* name;
    int result;
  } cases[] = {{"taken", 0}, {"fifo", 0}, {"dangling", 0}, {"sub", -1}, {"no/such", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crea_blk_new((dir + "/" + c.name).c_str(), &tmpl), c.result);
  }
  EXPECT_EQ(file_bytes(taken), before);
  EXPECT_FALSE(plat::entry_exists((dir + "/elsewhere").c_str()));

  std::string fresh = dir + "/fresh";
  mode_t old = ::umask(0);
  EXPECT_EQ(crea_blk_new(fresh.c_str(), &tmpl), 1);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "private while it is built, whatever the umask";
  EXPECT_EQ(check_blk_file(fresh, group_heads(3, 1)), "");

  // A write that fails leaves nothing behind.
  std::string failed = dir + "/failed";
  plat::faults().write_countdown = 2;
  EXPECT_EQ(crea_blk_new(failed.c_str(), &tmpl), -1);
  EXPECT_FALSE(plat::entry_exists(failed.c_str()));
}

// clos_blk answers 1 only when the blocks, the header, the flush and the
// close all went well; a failure is reported and the slot is empty anyway.
TEST_P(SafetyTest, ClosBlkReportsAFailedHeaderWriteOrFlush) {
  std::string path = grouped("f", 3, 1);
  auto written_back = [&] {
    int h = open_blk_rw(path.c_str());
    set_blklimit(GetParam() == BlkPolicy::lean() ? 0 : 1);
    payload(upd_blk(h, 1))[0] = 'a';
    get_blk(h, 2);  // evicts block 1: written back, the header now dirty
    get_blk(h, 3);
    EXPECT_EQ(blk_hdr(h)->dirty, 1);
    return h;
  };
  int h = written_back();
  plat::faults().write_countdown = 1;  // the header's write
  EXPECT_EQ(clos_blk(h), -1);
  EXPECT_EQ(blk_hdr(h), nullptr);
  plat::reset_faults();

  h = written_back();
  plat::safety_faults().sync_countdown = 1;
  EXPECT_EQ(clos_blk(h), -1);
  EXPECT_EQ(blk_hdr(h), nullptr);
  plat::reset_faults();

  h = written_back();
  EXPECT_EQ(clos_blk(h), 1);
  EXPECT_EQ(clos_blk(h), 0) << "an empty slot";

  // A file opened for reading is not flushed: nothing of it can fail there.
  h = open_blk_ro(path.c_str());
  plat::safety_faults().sync_countdown = 1;
  EXPECT_EQ(clos_blk(h), 1);
}

// The check-in tool's end: a file whose header or flush fails while
// everything is closed makes the run no success, as a lost block does; a
// code the program chose for its own failure stays.
TEST_F(BlkTest, ExitAfterAFailedFlushIsNoSuccess) {
  std::string path = fresh_dir("exit") + "/f";
  make_grouped(path, 3, 1);
  for (int code : {0, 7}) {
    EXPECT_EXIT(
        {
          set_blkpolicy(BlkPolicy::roomy());
          int h = open_blk_rw(path.c_str());
          set_blklimit(1);
          payload(upd_blk(h, 1))[0] = 'a';
          get_blk(h, 2);  // block 1 written back: the header is dirty
          plat::safety_faults().sync_countdown = 1;
          exit_blk(code);
        },
        ::testing::ExitedWithCode(code == 0 ? 1 : code), "");
  }
}

}  // namespace
