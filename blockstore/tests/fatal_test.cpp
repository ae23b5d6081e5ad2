// The fatal errors: their lines on standard output, exit code 1, and what
// reaches the disk on the way out.  Damaged files end here, never in a
// crash or an endless walk.
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/testing/check_file.h"
#include "blockstore/tests/test_util.h"
#include "platform/platform.h"

namespace {

using namespace blktest;
using namespace blkfmt;

const std::string kTail =
    "          Unable to Recover from this error.\n"
    "          Data File may be Corrupted!!\n";
const std::string kFlush = "\n\n*FATAL* - Error Seeking or Writing while Flushing Blocks!\n" + kTail;
const std::string kZero =
    "\n\nAttempt to Read Block Zero (0)\n*FATAL* - Unable to Recover from this error!!\n";

std::string read_error(long block, const std::string& name) {
  return "\n\n*FATAL* - Error during Seek or Read during Read Block!\n"
         "          Occurred while accessing block " + std::to_string(block) + "\n"
         "          from file '" + name.substr(0, 81) + "'\n" + kTail;
}

class FatalTest : public BothPolicies {
 protected:
  void SetUp() override {
    BothPolicies::SetUp();
    dir = fresh_dir("fatal");
    out = dir + "/stdout.txt";
  }
  // Runs `body` in a child that must end with exit code 1; gives what it
  // printed on standard output.
  std::string dies(const std::function<void()>& body) {
    std::string where = out;
    BlkPolicy policy = GetParam();
    EXPECT_EXIT(
        {
          if (!std::freopen(where.c_str(), "w", stdout)) std::abort();
          set_blkpolicy(policy);
          body();
          std::fflush(stdout);
          std::_Exit(99);  // the body should not have come back
        },
        ::testing::ExitedWithCode(1), "");
    return file_bytes(out);
  }
  std::string grouped(const char* name, int modulo, int separation) {
    std::string path = dir + "/" + name;
    make_grouped(path, modulo, separation);
    return path;
  }
  std::string dir, out;
};
INSTANTIATE_TEST_SUITE_P(Policies, FatalTest, ::testing::Values(BlkPolicy::roomy(), BlkPolicy::lean()),
                         policy_name);

TEST_P(FatalTest, ReadPastTheEndNamesTheBlockAndTheFile) {
  std::string path = grouped("proj", 2, 1);
  std::string printed = dies([&] {
    int h = open_blk_rw(path.c_str());
    get_blk(h, 3);
  });
  EXPECT_EQ(printed, read_error(3, path));
}

TEST_P(FatalTest, BlockNumbersOutsideTheFileAreReadErrors) {
  std::string path = grouped("proj", 2, 1);
  for (int32_t block : {-1, -512, 4194303, 4194304, 8388608, 2147483647}) {
    EXPECT_EQ(dies([&] {
                int h = open_blk_rw(path.c_str());
                upd_blk(h, block);
              }),
              read_error(block, path))
        << block;
  }
}

TEST_P(FatalTest, EmptySlotIsAReadErrorWithoutAName) {
  EXPECT_EQ(dies([] { get_blk(5, 1); }), read_error(1, ""));
}

// A fatal error ends the run: nothing more of it is written, and what it
// wrote already is taken back from the journal, which stays for the next
// opening, in every open file.
TEST_P(FatalTest, ExitTakesBackTheOtherOpenFiles) {
  std::string a = grouped("a", 2, 1);
  std::string b = grouped("b", 2, 1);
  const std::string a_before = file_bytes(a);
  std::string printed = dies([&] {
    int ha = open_blk_rw(a.c_str());
    int hb = open_blk_rw(b.c_str());
    payload(upd_blk(ha, 2))[0] = 'w';
    new_blk(ha);  // the header changes in memory only
    join_blk(ha, 1, 10);
    get_blk(hb, 1);
    get_blk(hb, 7);
  });
  EXPECT_EQ(printed, read_error(7, b));
  int h = open_blk_rw(a.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(clos_blk(h), 1);
  EXPECT_EQ(file_bytes(a), a_before);
  EXPECT_FALSE(plat::entry_exists((a + "-journal").c_str()));
  EXPECT_EQ(check_blk_file(a, {1, 2}), "");
}

TEST_P(FatalTest, ChangedBlockOfAReadOnlyFileFailsAtWriteBack) {
  std::string path = grouped("ro", 2, 1);
  std::string before = file_bytes(path);
  std::string printed = dies([&] {
    int h = open_blk_ro(path.c_str());
    payload(upd_blk(h, 1))[0] = 'x';
    clos_blk(h);
  });
  EXPECT_EQ(printed.substr(0, kFlush.size()), kFlush);
  EXPECT_EQ(file_bytes(path), before);
}

TEST_P(FatalTest, FailedWriteOnEvictionIsFatal) {
  std::string path = grouped("f", 4, 1);
  std::string other = grouped("g", 1, 1);
  dies([&] {
    int g = open_blk_rw(other.c_str());
    payload(upd_blk(g, 1))[0] = 'g';
    int h = open_blk_rw(path.c_str());
    set_blklimit(GetParam() == BlkPolicy::lean() ? 0 : 1);
    upd_blk(h, 1);
    plat::faults().write_countdown = 1;
    get_blk(h, 2);
  });
  EXPECT_EQ(file_bytes(out), kFlush);
  int g = open_blk_rw(other.c_str());  // the next opening takes the run back
  ASSERT_GE(g, 0);
  EXPECT_EQ(clos_blk(g), 1);
  EXPECT_EQ(disk_block(other, 1)[kBlkPayload], 0) << "the run is taken back after the error";
}

TEST_P(FatalTest, NoMemoryWithAnEmptyCache) {
  std::string path = grouped("f", 1, 1);
  EXPECT_EQ(dies([&] {
              int h = open_blk_rw(path.c_str());
              blk_alloc_countdown() = 1;
              get_blk(h, 1);
            }),
            "\n\n*FATAL* - Error During Read No Memory Left for New Block!\n" + kTail);
}

TEST_P(FatalTest, ZeroBlkPrintsItsTwoLines) {
  EXPECT_EQ(dies([] { zero_blk(); }), kZero);
}

// Damaged links: a link past the end or below 0 is a read error; a loop is
// found by its length and ends as a walk to block 0.
TEST_P(FatalTest, DamagedLinksEndCleanly) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::function<void(int)> op;
    std::string expect;  // with "%s" for the file's path
  };
  const Case cases[] = {
      {"free_walk_loops", [](const std::string& p) { poke_i32(p, 3, kBlkNext, 1); },
       [](int h) { free_blk(h, 1); }, kZero},
      {"join_walk_loops", [](const std::string& p) { poke_i32(p, 6, kBlkNext, 5); },
       [](int h) { join_blk(h, 1, 5); }, kZero},
      {"self_link", [](const std::string& p) { poke_i32(p, 2, kBlkNext, 2); },
       [](int h) { free_blk(h, 1); }, kZero},
      {"next_past_end", [](const std::string& p) { poke_i32(p, 2, kBlkNext, 70); },
       [](int h) { free_blk(h, 1); }, read_error(70, "%s")},
      {"negative_next", [](const std::string& p) { poke_i32(p, 2, kBlkNext, -4); },
       [](int h) { free_blk(h, 1); }, read_error(-4, "%s")},
      {"negative_prev", [](const std::string& p) { poke_i32(p, 2, kBlkPrev, -9); },
       [](int h) { free_blk(h, 2); }, read_error(-9, "%s")},
      {"freehead_past_end", [](const std::string& p) { poke_i32(p, 0, kHdrFreehead, 400); },
       [](int h) { new_blk(h); }, read_error(400, "%s")},
      {"free_chain_past_end",
       [](const std::string& p) {
         poke_i32(p, 0, kHdrFreehead, 4);
         poke_i32(p, 4, kBlkNext, 99999);
       },
       [](int h) { new_blk(h); }, read_error(99999, "%s")},
  };
  for (const Case& c : cases) {
    std::string path = grouped(c.name, 2, 3);
    c.damage(path);
    std::string want = c.expect;
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path.substr(0, 81));
    EXPECT_EQ(dies([&] { c.op(open_blk_rw(path.c_str())); }), want) << c.name;
  }
}

// While the closing of all files is under way a failed write-back does not
// end the program at once without close_at_exit: the block is
// dropped unwritten and the closing goes on.  With it the program ends at
// once and leaves the remaining files as they were.
TEST_P(FatalTest, FailedWriteBackDuringCloseAll) {
  std::string ro = grouped("ro", 2, 1);
  std::string rw = grouped("rw", 2, 1);
  std::string ro_before = file_bytes(ro);
  auto body = [&] {
    int a = open_blk_ro(ro.c_str());
    int b = open_blk_rw(rw.c_str());
    payload(upd_blk(a, 1))[0] = 'r';
    payload(upd_blk(b, 1))[0] = 'w';
    clos_all();
  };
  if (GetParam() == BlkPolicy::lean()) {
    EXPECT_EQ(dies(body), kFlush);
    EXPECT_EQ(disk_block(rw, 1)[kBlkPayload], 0) << "not closed";
  } else {
    ::testing::internal::CaptureStdout();
    body();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kFlush);
    EXPECT_EQ(blk_hdr(0), nullptr);
    EXPECT_EQ(blk_hdr(1), nullptr);
    EXPECT_EQ(disk_block(rw, 1)[kBlkPayload], 0) << "the run is taken back after the error";
  }
  EXPECT_EQ(file_bytes(ro), ro_before);
}

// The program's own end through exit_blk: a block that cannot be written
// back while everything is closed is reported, the run is taken back in
// the other files, and it does not end as a success.  A code the program
// chose for its own failure stays.
TEST_P(FatalTest, FailedWriteBackAtExitIsNoSuccess) {
  std::string ro = grouped("ro", 2, 1);
  std::string rw = grouped("rw", 2, 1);
  auto body = [&](int code) {
    return [&, code] {
      int a = open_blk_ro(ro.c_str());
      int b = open_blk_rw(rw.c_str());
      payload(upd_blk(a, 1))[0] = 'r';
      payload(upd_blk(b, 1))[0] = 'w';
      exit_blk(code);
    };
  };
  EXPECT_EQ(dies(body(0)), kFlush);
  if (GetParam() == BlkPolicy::roomy()) {
    EXPECT_EQ(disk_block(rw, 1)[kBlkPayload], 0);
    std::string where = out;
    EXPECT_EXIT(
        {
          if (!std::freopen(where.c_str(), "w", stdout)) std::abort();
          body(7)();
        },
        ::testing::ExitedWithCode(7), "");
  }
}

// A fatal error outside the closing ends through the closing of all
// files, which writes nothing more of the run: its lines appear once, the
// exit code is 1, and the file is as before the run.
TEST_P(FatalTest, PersistentWriteFailureAtExit) {
  std::string path = grouped("f", 3, 1);
  std::string printed = dies([&] {
    int h = open_blk_rw(path.c_str());
    set_blklimit(GetParam() == BlkPolicy::lean() ? 0 : 1);
    upd_blk(h, 1);
    plat::faults().write_countdown = 1;
    plat::faults().sticky = true;
    get_blk(h, 2);
  });
  EXPECT_EQ(printed, kFlush);
}

// Random damage to the header and the link words of a copy of a file: the
// chain operations either finish or end with a fatal message and exit code
// 1; never a crash, an out-of-bounds access or an endless walk.
TEST_P(FatalTest, RandomDamageEndsCleanly) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::string pristine = dir + "/pristine";
  make_grouped(pristine, 4, 3);
  {  // some history first: a grown file with a free chain
    int h = open_blk_rw(pristine.c_str());
    for (int i = 0; i < 6; ++i) add_blk(h, 1 + 3 * (i % 4));
    free_blk(h, 2);
    clos_blk(h);
  }
  std::string bytes = file_bytes(pristine);
  const int32_t blocks = static_cast<int32_t>(bytes.size() / kBlockSize);
  auto ends_well = [](int status) {
    return ::testing::ExitedWithCode(0)(status) || ::testing::ExitedWithCode(1)(status);
  };
  for (int round = 0; round < 25; ++round) {
    std::string damaged = bytes;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
      size_t block = rng() % static_cast<size_t>(blocks);
      size_t at = block * kBlockSize + rng() % (block == 0 ? 14 : kHeadSize);
      damaged[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
    }
    std::string path = dir + "/damaged";
    put_bytes(path, damaged);
    unsigned op_seed = static_cast<unsigned>(rng());
    BlkPolicy policy = GetParam();
    std::string where = out;
    EXPECT_EXIT(
        {
          if (!std::freopen(where.c_str(), "w", stdout)) std::abort();
          set_blkpolicy(policy);
          std::mt19937 ops(op_seed);
          int h = open_blk_rw(path.c_str());
          if (h >= 0) {
            set_blklimit(4);
            int32_t limit = blk_walk_limit(h);
            for (int i = 0; i < 30; ++i) {
              int32_t b = 1 + static_cast<int32_t>(ops() % static_cast<unsigned>(limit + 2));
              switch (ops() % 4) {
                case 0: add_blk(h, b); break;
                case 1: free_blk(h, b); break;
                case 2: join_blk(h, b, 1 + static_cast<int32_t>(ops() % 20)); break;
                case 3:
                  for (int32_t n = b, steps = 0; n != 0 && steps <= limit; ++steps)
                    n = blk_next(scan_blk(h, n));
                  break;
              }
            }
            clos_blk(h);
          }
          std::fflush(stdout);
          std::_Exit(0);
        },
        ends_well, "");
    std::string printed = file_bytes(out);
    if (!printed.empty()) {
      EXPECT_TRUE(printed.rfind("\n\n*FATAL* - ", 0) == 0 ||
                  printed.rfind("\n\nAttempt to Read Block Zero (0)\n", 0) == 0)
          << "round " << round << ": " << printed;
    }
  }
}

// A file cut short by another program while it is open: a block that no
// longer exists is a failed read, and a changed block whose place is gone
// a failed write-back, each with its fatal lines; never a fault of the
// file's mapping.  (The file is cut where a page of memory ends: bytes up
// to the end of the last page still read, as zeros.)
TEST_P(FatalTest, FileCutShortWhileOpenEndsWithTheFatalLines) {
  constexpr size_t kKept = 8 * kBlockSize;  // one page of 4096 bytes
  std::string path = grouped("cut", 31, 1);
  std::string kept = file_bytes(path).substr(0, kKept);
  EXPECT_EQ(dies([&] {
              int h = open_blk_rw(path.c_str());
              get_blk(h, 1);
              put_bytes(path, kept);
              get_blk(h, 20);
            }),
            read_error(20, path));

  path = grouped("cut_changed", 31, 1);
  kept = file_bytes(path).substr(0, kKept);
  std::string printed = dies([&] {
    int h = open_blk_rw(path.c_str());
    payload(upd_blk(h, 20))[0] = 'x';
    put_bytes(path, kept);
    clos_blk(h);
  });
  EXPECT_EQ(printed.substr(0, kFlush.size()), kFlush);
  // Nothing written behind the new end (in front of it, the run's mark).
  EXPECT_EQ(file_bytes(path).size(), kept.size()) << "nothing written behind the new end";
}

}  // namespace
