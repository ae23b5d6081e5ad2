// The allocation trace (traced_memory), and its heap.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "blockstore/blockstore.h"
#include "blockstore/trace.h"
#include "blockstore/tests/test_util.h"

namespace {

using namespace blktest;

// Formats an address with %p, as the trace writes it, so it can be spliced into expected lines.
std::string pointer(const void* p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

class TraceTest : public BlkTest {
 protected:
  void SetUp() override {
    BlkTest::SetUp();
    dir = fresh_dir("trace");
    file = dir + "/proj";
    make_grouped(file, 3, 1);
    // Lean is a traced policy; the test of an untraced one switches to roomy.
    set_blkpolicy(BlkPolicy::lean());
  }
  void TearDown() override {
    clos_all();
    trc_counter() = -1;  // nothing traced into another directory
    BlkTest::TearDown();
  }
  std::string log() { return file_bytes(dir + "/diagfree.log"); }
  std::string dir, file;
};

TEST_F(TraceTest, WithoutDiagfreeNothingIsLogged) {
  ScopedEnv env("DIAGFREE", nullptr);
  ScopedCwd cwd(dir);
  int h = open_blk_rw(file.c_str());
  get_blk(h, 1);
  clos_blk(h);
  // With DIAGFREE absent, the first traced call switches the trace off for good.
  EXPECT_EQ(trc_counter(), -1);
  EXPECT_FALSE(std::filesystem::exists(dir + "/diagfree.log"));
}

TEST_F(TraceTest, UntracedPolicyHasNoTrace) {
  ScopedEnv env("DIAGFREE", "");
  ScopedCwd cwd(dir);
  set_blkpolicy(BlkPolicy::roomy());
  int h = open_blk_rw(file.c_str());
  get_blk(h, 1);
  clos_blk(h);
  EXPECT_FALSE(std::filesystem::exists(dir + "/diagfree.log"));
}

TEST_F(TraceTest, FirstOpenLogsLineOneForTheHeaderBuffer) {
  ScopedEnv env("DIAGFREE", "");  // present, whatever its value
  ScopedCwd cwd(dir);
  int h = open_blk_rw("proj");
  ASSERT_GE(h, 0);
  const void* header = blk_hdr(h);
  // Takes only the first line, with its newline. Unit names are padded to twelve and line numbers
  // to four, hence the pattern.
  std::string first = log().substr(0, log().find('\n') + 1);
  std::regex line("00000001> ALOC: \\[" + pointer(header) +
                  "\\] \\{open_blk\\.cpp:[0-9][0-9 ]{3}\\}: Aloc sz=" +
                  std::to_string(trc_entry_size(header)) + "\n");
  EXPECT_TRUE(std::regex_match(first, line)) << first;
  EXPECT_EQ(trc_entry_size(header), sizeof(BlkHeader));

  get_blk(h, 1);
  clos_blk(h);
  // A record loaded, then released: as the spare when the file closes,
  // given back by the empty cache; then the header at close.
  std::string all = log();
  EXPECT_NE(all.find("00000002> ALOC: ["), std::string::npos) << all;
  EXPECT_NE(all.find("{read_blk.cpp:"), std::string::npos) << all;
  std::regex close_line(".*FREE: \\[" + pointer(header) +
                        "\\] \\{clos_blk\\.cpp:[0-9 ]{4}\\}: Free sz=[0-9]+\n$");
  EXPECT_TRUE(std::regex_search(all, close_line)) << all;
  EXPECT_EQ(trc_counter(), 4);
}

TEST_F(TraceTest, CreationWorkBlockIsTracedUnderItsUnit) {
  ScopedEnv env("DIAGFREE", "1");
  ScopedCwd cwd(dir);
  BlkHeader tmpl;
  tmpl.kind = 1;
  tmpl.modulo = 1;
  tmpl.separation = 1;
  ASSERT_EQ(crea_blk("new", &tmpl), 1);
  std::string all = log();
  // "blkops.cpp" is right-aligned in twelve.
  EXPECT_TRUE(std::regex_search(all, std::regex("^00000001> ALOC: \\[[^\\]]+\\] \\{  blkops\\.cpp:")))
      << all;
  // $ matches only the end of the log, so the work block's release must be the last of exactly two
  // lines.
  EXPECT_TRUE(std::regex_search(all, std::regex("\n00000002> FREE: .*: Free sz=512\n$"))) << all;
}

TEST_F(TraceTest, ReleaseOfAnUnknownAddressWritesNothing) {
  ScopedEnv env("DIAGFREE", "");
  ScopedCwd cwd(dir);
  int local = 0;
  // Neither address is a heap entry, so the walk adds nothing and no line is written; the null one
  // is not even released.
  trc_free("clos_blk.cpp", 1, &local);
  trc_free("clos_blk.cpp", 2, nullptr);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(trc_counter(), 0) << "on, no line written yet";
}

TEST_F(TraceTest, DamagedGuardIsReportedEvenForAnUnknownAddress) {
  ScopedEnv env("DIAGFREE", "");
  ScopedCwd cwd(dir);
  // The trace heap lives for the whole process, so blocks released by earlier tests are still in
  // its list.
  auto* p = static_cast<unsigned char*>(trc_alloc("read_blk.cpp", 7, 64));
  ASSERT_NE(p, nullptr);
  size_t size = trc_entry_size(p);  // 64, or more when a released block was reused
  ASSERT_GE(size, 64u);
  // p[size] is the first byte of the tail guard.
  unsigned char saved = p[size];
  p[size] ^= 0xFF;  // one byte written past the end
  // Nothing is released here, but the walk checks every entry and stops at the broken guard.
  trc_free("read_blk.cpp", 9, nullptr);
  // The guard is restored before the real release, which would otherwise report the damage too.
  p[size] = saved;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(size));
  std::string all = log();
  std::string want = "FREE: [" + pointer(nullptr) + "] {read_blk.cpp:9   }: ERROR - Bad node in heap at " +
                     pointer(p) + " of size " + std::to_string(size) + " [" + hex + "]\n";
  // The ALOC line was written first, so only the tail of the log is compared.
  ASSERT_GE(all.size(), want.size()) << all;
  EXPECT_EQ(all.substr(all.size() - want.size()), want) << all;
  trc_free("read_blk.cpp", 11, p);
}

TEST_F(TraceTest, UnwritableLogLosesTheLineAndKeepsTheCount) {
  ScopedEnv env("DIAGFREE", "");
  ScopedCwd cwd(dir);
  // A directory in the log's place makes the open fail, and the check returns before counting, so
  // the count stays 0.
  std::filesystem::create_directory(dir + "/diagfree.log");
  void* p = trc_alloc("blkops.cpp", 1, 32);
  EXPECT_EQ(trc_counter(), 0);
  trc_free("blkops.cpp", 2, p);
}

TEST_F(TraceTest, RefusedRequestIsTracedAndHandedBack) {
  ScopedEnv env("DIAGFREE", "");
  ScopedCwd cwd(dir);
  // The walk finds no entry at a null address, and an intact heap shows no damage, so nothing is
  // logged.
  EXPECT_EQ(trc_alloc("read_blk.cpp", 3, 16, true), nullptr);
  EXPECT_EQ(log(), "") << "no heap entry matches a null address";
}

TEST_F(TraceTest, ReleasedBlocksAreReusedByTheHeap) {
  void* a = trc_alloc("blkops.cpp", 1, 512);
  trc_free("blkops.cpp", 2, a);
  void* b = trc_alloc("blkops.cpp", 3, 512);
  // heap_alloc takes the first released entry from the head that fits. Any earlier entry that fit
  // would already have been chosen for a, so b is a again.
  EXPECT_EQ(a, b);
  trc_free("blkops.cpp", 4, b);
}

}  // namespace
