// The rollback journal: an interrupted run is taken back at the next
// opening, a clean close keeps the run, a journal cut short is used only as
// far as it is whole.  blk_reset_for_test drops every open file as a crash
// would: nothing written back, nothing closed cleanly, the journal left.
#include <cstring>
#include <filesystem>
#include <string>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/testing/check_file.h"
#include "blockstore/tests/test_util.h"
#include "platform/platform.h"

namespace {

using namespace blktest;
using namespace blkfmt;

constexpr int kModulo = 7;

// CRC-32 (reflected, 0xEDB88320) a bit at a time: what the journal's checks must be.
uint32_t reference_crc32(uint32_t crc, const std::string& bytes, size_t at, size_t n) {
  crc = ~crc;
  for (size_t i = at; i < at + n; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(load_i32(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
}
constexpr size_t kJournalHeader = 64;
constexpr size_t kRecord = 520;

class JournalTest : public BothPolicies {
 protected:
  void SetUp() override {
    BothPolicies::SetUp();
    path = fresh_dir("journal") + "/f";
    journal = path + "-journal";
    make_grouped(path, kModulo, 1);
    // Some contents of its own, so that a block put back is told apart.
    int h = open_blk_rw(path.c_str());
    ASSERT_GE(h, 0);
    for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'a' + b, 40);
    ASSERT_EQ(clos_blk(h), 1);
    before = file_bytes(path);
  }

  // A run that writes blocks back as it goes (a cache of two), grows the
  // file and is then cut off: its journal and a changed file are left.
  void interrupted_run() {
    int h = open_blk_rw(path.c_str());
    ASSERT_GE(h, 0);
    set_blklimit(2);
    for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'Z', 500);
    for (int i = 0; i < 3; ++i) ASSERT_GT(add_blk(h, 1 + i), 0);
    for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'Y', 10);
    blk_reset_for_test();
    set_blkpolicy(GetParam());
    ASSERT_TRUE(std::filesystem::exists(journal));
    ASSERT_NE(file_bytes(path), before);
  }

  // Opens, expects the file as it was before the run, and closes.
  void expect_taken_back(BlkMode mode) {
    int h = open_blk(path.c_str(), mode);
    ASSERT_GE(h, 0) << blk_open_reason(blk_open_error());
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(clos_blk(h), 1);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(check_blk_file(path, group_heads(kModulo, 1)), "");
  }

  std::string path, journal, before;
};
INSTANTIATE_TEST_SUITE_P(Policies, JournalTest, ::testing::Values(BlkPolicy::roomy(), BlkPolicy::lean()),
                         policy_name);

TEST_P(JournalTest, InterruptedRunIsTakenBackByAWritableOrAReadOnlyOpening) {
  for (BlkMode mode : {BlkMode::read_write, BlkMode::read_only}) {
    interrupted_run();
    EXPECT_GT(file_bytes(journal).size(), kJournalHeader + kRecord);  // several batches
    expect_taken_back(mode);
  }
}

TEST_P(JournalTest, CleanCloseKeepsTheRunAndRemovesTheJournal) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  get_blk(h, 3);
  EXPECT_FALSE(std::filesystem::exists(journal));  // nothing changed yet: no journal
  set_blklimit(2);
  for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'Z', 500);
  ASSERT_GT(add_blk(h, 1), 0);
  EXPECT_TRUE(std::filesystem::exists(journal));
  ASSERT_EQ(clos_blk(h), 1);
  EXPECT_FALSE(std::filesystem::exists(journal));
  std::string after = file_bytes(path);
  EXPECT_EQ(after.size(), before.size() + 8 * kBlockSize);
  EXPECT_EQ(after[3 * kBlockSize + kBlkPayload + 499], 'Z');
  // Read-only openings never make one.
  h = open_blk_ro(path.c_str());
  ASSERT_GE(h, 0);
  get_blk(h, 2);
  EXPECT_EQ(clos_blk(h), 1);
  EXPECT_FALSE(std::filesystem::exists(journal));
}

// A batch saves every block of the file in the cache, changed or not: a
// block read before the first batch and changed after it is written with
// no batch (and no flush) of its own.
TEST_P(JournalTest, BlocksCachedAtABatchNeedNoBatchOfTheirOwn) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  set_blklimit(GetParam() == BlkPolicy::lean() ? 2 : 3);  // three blocks held
  payload(upd_blk(h, 1))[0] = 'Q';
  get_blk(h, 2);
  get_blk(h, 3);
  EXPECT_FALSE(std::filesystem::exists(journal));
  get_blk(h, 4);  // block 1 leaves: the first batch
  const std::string first = file_bytes(journal);
  EXPECT_GE(first.size(), kJournalHeader + 3 * kRecord);  // 1, 2 and 3 (and block 0)
  payload(upd_blk(h, 2))[0] = 'R';
  payload(upd_blk(h, 3))[0] = 'S';
  for (int32_t b = 5; b <= kModulo; ++b) get_blk(h, b);  // 2 and 3 leave, written
  EXPECT_EQ(file_bytes(path)[2 * kBlockSize + kBlkPayload], 'R');
  EXPECT_EQ(file_bytes(journal), first);  // no second batch
  blk_reset_for_test();  // cut off: the run is taken back
  set_blkpolicy(GetParam());
  expect_taken_back(BlkMode::read_write);
}

// Chains announced before a run go to the journal under one flush: their
// blocks, read and changed later, are written with no batch of their own,
// and a cut-off run is still taken back.
TEST_P(JournalTest, AnnouncedChainsNeedNoBatchOfTheirOwn) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  set_blklimit(GetParam() == BlkPolicy::lean() ? 0 : 1);  // every block written as the next one comes
  ASSERT_GT(add_blk(h, 2), 0);  // a chain of two: 2 and a new block
  ASSERT_EQ(clos_blk(h), 1);
  before = file_bytes(path);
  h = open_blk_rw(path.c_str());
  const int32_t firsts[] = {2, 5};
  ASSERT_EQ(blk_journal_chains(h, firsts, 2), 1);
  const std::string announced = file_bytes(journal);
  // 2 and its successor, 5, the seven free blocks of the extension, block 0.
  EXPECT_EQ(announced.size(), kJournalHeader + 11 * kRecord);
  for (int32_t b : {2, 5}) payload(upd_blk(h, b))[0] = 'Q';
  payload(upd_blk(h, blk_next(get_blk(h, 2))))[0] = 'Q';
  get_blk(h, 3);
  EXPECT_EQ(file_bytes(journal), announced);
  blk_reset_for_test();
  set_blkpolicy(GetParam());
  expect_taken_back(BlkMode::read_write);
}

// A run that rewrites a long chain through a cache far smaller than it,
// some blocks twice: every record holds the image the disk had at the
// opening (never one the run wrote), so the cut-off run is taken back
// whole; a clean close of the same run keeps it.
TEST_P(JournalTest, LongChainRewrittenThroughASmallCacheIsTakenBackWhole) {
  constexpr int kChain = 300;
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  int32_t last = 1;
  for (int i = 0; i < kChain; ++i) {
    last = add_blk(h, last);
    ASSERT_GT(last, 0);
    std::memset(payload(upd_blk(h, last)), 'a' + i % 26, 100);
  }
  ASSERT_EQ(clos_blk(h), 1);
  before = file_bytes(path);
  for (bool crash : {true, false}) {
    h = open_blk_rw(path.c_str());
    ASSERT_GE(h, 0);
    set_blklimit(5);
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t b = 1; b > 0; b = blk_next(get_blk(h, b))) payload(upd_blk(h, b))[pass] = 'Z';
    const std::string journalled = file_bytes(journal);
    EXPECT_GE(journalled.size(), kJournalHeader + kChain * kRecord);
    // The header's check covers its first 60 bytes; a record's, the
    // journal's number (at 12) and the record's first 516 bytes.
    EXPECT_EQ(u32_at(journalled, 60), reference_crc32(0, journalled, 0, 60));
    const uint32_t nonce_crc = reference_crc32(0, journalled, 12, 4);
    for (size_t at = kJournalHeader; at + kRecord <= journalled.size(); at += kRecord) {
      int32_t b = load_i32(reinterpret_cast<const uint8_t*>(journalled.data() + at));
      ASSERT_EQ(journalled.compare(at + 4, kBlockSize, before, static_cast<size_t>(b) * kBlockSize, kBlockSize), 0)
          << "block " << b;
      ASSERT_EQ(u32_at(journalled, at + 516), reference_crc32(nonce_crc, journalled, at, 516)) << "block " << b;
    }
    if (!crash) {
      ASSERT_EQ(clos_blk(h), 1);
      EXPECT_EQ(disk_block(path, 1)[kBlkPayload + 1], 'Z');
      break;
    }
    blk_reset_for_test();
    set_blkpolicy(GetParam());
    expect_taken_back(BlkMode::read_write);
  }
}

// The journal's last saved image cut at every byte, by a shortened file or
// by one wrong byte: the record is not used, and since a block is written
// only once its record is whole on the disk, that block still holds its
// old contents.  The records in front of it are whole and put back.
TEST_P(JournalTest, JournalCutShortIsUsedOnlyAsFarAsItIsWhole) {
  interrupted_run();
  const std::string crashed = file_bytes(path);
  const std::string whole = file_bytes(journal);
  ASSERT_EQ((whole.size() - kJournalHeader) % kRecord, 0u);
  const size_t last = whole.size() - kRecord;
  const int32_t block = load_i32(reinterpret_cast<const uint8_t*>(whole.data()) + last);
  ASSERT_GE(block, 0);
  // The file as it stood when the last record was being written: its block
  // not yet written over.
  std::string unwritten = crashed;
  unwritten.replace(static_cast<size_t>(block) * kBlockSize, kBlockSize,
                    before.substr(static_cast<size_t>(block) * kBlockSize, kBlockSize));
  enum Cut { shortened, wrong_byte };
  for (Cut cut : {shortened, wrong_byte}) {
    for (size_t at = last; at < whole.size(); ++at) {
      SCOPED_TRACE((cut == shortened ? "cut at " : "wrong byte at ") + std::to_string(at));
      std::string j = whole;
      if (cut == shortened) j.resize(at);
      else j[at] = static_cast<char>(j[at] ^ 0x5A);
      put_bytes(path, unwritten);
      put_bytes(journal, j);
      expect_taken_back(cut == shortened ? BlkMode::read_write : BlkMode::read_only);
      if (HasFailure()) return;
    }
  }
}

// A journal cut inside its header was cut before the file was touched: it
// goes, and the file stays as it is.
TEST_P(JournalTest, JournalCutInItsHeaderIsRemovedUnused) {
  interrupted_run();
  const std::string whole = file_bytes(journal);
  for (size_t at = 0; at < kJournalHeader; ++at) {
    SCOPED_TRACE("cut at " + std::to_string(at));
    put_bytes(path, before);
    put_bytes(journal, whole.substr(0, at));
    expect_taken_back(BlkMode::read_write);
  }
}

TEST_P(JournalTest, ReadOnlyOpeningRefusesWhileAnotherReaderHoldsTheFile) {
  interrupted_run();
  const std::string crashed = file_bytes(path);
  plat::FileFault why;
  int other = plat::file_open_regular(path.c_str(), plat::Access::read, &why);
  ASSERT_GE(other, 0);
  ASSERT_EQ(plat::file_lock(other, plat::LockKind::shared), 0);
  EXPECT_EQ(open_blk_ro(path.c_str()), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::locked);
  EXPECT_EQ(file_bytes(path), crashed);
  EXPECT_TRUE(std::filesystem::exists(journal));
  plat::file_close(other);
  expect_taken_back(BlkMode::read_only);
}

TEST_P(JournalTest, ForeignFileUnderTheJournalsNameIsLeftAndTheOpeningRefused) {
  put_bytes(journal, "notes of mine, not a journal\n");
  EXPECT_EQ(open_blk_rw(path.c_str()), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::journal);
  EXPECT_EQ(file_bytes(journal), "notes of mine, not a journal\n");
  EXPECT_EQ(file_bytes(path), before);
}

// A roll-back that fails half-way leaves the journal; the next opening
// does it again and gets the same file.
TEST_P(JournalTest, RollBackCutOffIsDoneAgainByTheNextOpening) {
  interrupted_run();
  plat::faults().write_countdown = 2;  // one image put back, then the writes fail
  plat::faults().sticky = true;
  EXPECT_EQ(open_blk_rw(path.c_str()), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::journal);
  EXPECT_TRUE(std::filesystem::exists(journal));
  plat::reset_faults();
  expect_taken_back(BlkMode::read_write);
}

// A journal names the file it was made for.  Left beside a file that has
// since taken that name (made anew, or an older copy put back over it),
// it is never applied: the opening refuses and says why, the journal and
// the file stay as they are, and no file is created beside it.
TEST_P(JournalTest, JournalOfAnotherFileIsLeftAloneAndNeverApplied) {
  make_grouped(path + ".old", kModulo, 1);  // a copy older than the file's contents
  const std::string older = file_bytes(path + ".old");
  enum Case { made_anew, backup_put_back };
  for (Case c : {made_anew, backup_put_back}) {
    SCOPED_TRACE(c == made_anew ? "made anew" : "older copy put back");
    put_bytes(path, before);
    interrupted_run();
    const std::string left = file_bytes(journal);
    if (c == made_anew) {
      std::filesystem::remove(path);
      BlkHeader t;
      t.kind = kKindGrouped;
      t.modulo = kModulo;
      t.separation = 1;
      EXPECT_EQ(crea_blk(path.c_str(), &t), 0);
      EXPECT_EQ(blk_open_error(), BlkOpenError::stale_journal);
      EXPECT_EQ(crea_blk_new(path.c_str(), &t), -1);
      EXPECT_FALSE(std::filesystem::exists(path));
      std::filesystem::copy_file(path + ".old", path + ".new");  // made elsewhere and moved in
      std::filesystem::rename(path + ".new", path);
    } else {
      put_bytes(path, older);  // in place: the same file
    }
    for (BlkMode mode : {BlkMode::read_write, BlkMode::read_only}) {
      EXPECT_EQ(open_blk(path.c_str(), mode), -1);
      EXPECT_EQ(blk_open_error(), BlkOpenError::stale_journal);
    }
    EXPECT_EQ(file_bytes(path), older);
    EXPECT_EQ(file_bytes(journal), left);
    std::filesystem::remove(journal);
    int h = open_blk_rw(path.c_str());  // opens as it is
    ASSERT_GE(h, 0);
    EXPECT_EQ(clos_blk(h), 1);
    EXPECT_EQ(file_bytes(path), older);
  }
}

// A run cut off after its journal was made but before it changed the file
// leaves a journal that would change nothing: it goes, and the file opens.
TEST_P(JournalTest, JournalOfARunThatChangedNothingGoes) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  get_blk(h, 1);
  const int32_t firsts[] = {1};
  ASSERT_EQ(blk_journal_chains(h, firsts, 1), 1);
  blk_reset_for_test();
  set_blkpolicy(GetParam());
  put_bytes(path, before);  // the run's mark not yet on the disk
  ASSERT_TRUE(std::filesystem::exists(journal));
  expect_taken_back(BlkMode::read_only);
}

// A commit in the middle of an opening: what was changed so far is on the
// disk and the journal gone, while the lock stays; a crash after later
// changes takes back only those.
TEST_P(JournalTest, CommitKeepsTheLockAndACrashAfterItTakesBackOnlyWhatFollowed) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  set_blklimit(2);
  for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'C', 500);
  ASSERT_GT(add_blk(h, 1), 0);
  ASSERT_EQ(blk_commit(h), 1);
  EXPECT_FALSE(std::filesystem::exists(journal));
  const std::string committed = file_bytes(path);
  EXPECT_EQ(committed.size(), before.size() + 8 * kBlockSize);
  EXPECT_EQ(committed[kModulo * kBlockSize + kBlkPayload + 499], 'C');  // the block cached at the commit
  EXPECT_EQ(open_blk_ro(path.c_str()), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::locked);
  ASSERT_NE(blk_hdr(h), nullptr);
  for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'D', 10);
  EXPECT_TRUE(std::filesystem::exists(journal));  // the next change starts a journal of its own
  blk_reset_for_test();
  set_blkpolicy(GetParam());
  ASSERT_NE(file_bytes(path), committed);
  h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0) << blk_open_reason(blk_open_error());
  EXPECT_EQ(clos_blk(h), 1);
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(file_bytes(path), committed);
}

// A commit that cannot flush is no commit: the file is closed as after a
// fatal error, the journal stays, and the next opening takes the run back.
TEST_P(JournalTest, CommitThatFailsKeepsTheJournalForTheNextOpening) {
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  set_blklimit(2);
  for (int32_t b = 1; b <= kModulo; ++b) std::memset(payload(upd_blk(h, b)), 'C', 500);
  ASSERT_TRUE(std::filesystem::exists(journal));
  plat::safety_faults().sync_countdown = 1;
  EXPECT_EQ(blk_commit(h), -1);
  plat::reset_faults();
  EXPECT_EQ(blk_hdr(h), nullptr);
  EXPECT_TRUE(std::filesystem::exists(journal));
  expect_taken_back(BlkMode::read_write);
}

}  // namespace
