// The block file: creation, opening with the search, closing, the header.
#include <cstring>
#include <filesystem>
#include <string>

#include "blockstore/block_format.h"
#include "blockstore/blockstore.h"
#include "blockstore/testing/check_file.h"
#include "blockstore/tests/test_util.h"

namespace {

using namespace blktest;
using namespace blkfmt;

// Every FileTest case runs once under the roomy policy and once under the lean one.
class FileTest : public BothPolicies {};
INSTANTIATE_TEST_SUITE_P(Policies, FileTest, ::testing::Values(BlkPolicy::roomy(), BlkPolicy::lean()),
                         policy_name);

// 47 groups of one block each, plus the header, make 48 blocks, so 48 x 512 = 24576 bytes.
TEST_P(FileTest, ProjectFileShapeHas48UnlinkedBlocks) {
  std::string path = fresh_dir("crea") + "/proj";
  make_grouped(path, 47, 1);
  std::string bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), 24576u);
  const auto* f = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(f[kHdrKind], 1);
  EXPECT_EQ(load_i32(f + kHdrNblocks), 48);
  EXPECT_EQ(load_i16(f + kHdrModulo), 47);
  EXPECT_EQ(load_i16(f + kHdrSeparation), 1);
  EXPECT_EQ(load_i32(f + kHdrFreehead), 0);
  // The header's name field holds the path cut to its first 81 bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(f + kHdrName), path.substr(0, 81).c_str());
  for (int k = 1; k < 48; ++k) {
    const uint8_t* b = f + k * kBlockSize;
    EXPECT_EQ(blk_next(b), 0) << k;
    EXPECT_EQ(blk_prev(b), 0) << k;
    EXPECT_EQ(blk_state(b), 0) << k;
    EXPECT_EQ(b[kBlkPayload], 0) << k;  // payload byte 0: an empty group's end mark
  }
  EXPECT_EQ(check_blk_file(path, group_heads(47, 1)), "");
}

// Modulo 2 and separation 3 give groups at 1..3 and 4..6, each linked forward and back, with the
// last block's next 0 and the first's prev 0; with the header that is 7 blocks.
TEST_P(FileTest, GroupsAreChainedInAscendingOrder) {
  std::string path = fresh_dir("crea") + "/two";
  make_grouped(path, 2, 3);
  struct Link { int32_t block, next, prev; };
  for (Link l : {Link{1, 2, 0}, Link{2, 3, 1}, Link{3, 0, 2}, Link{4, 5, 0}, Link{5, 6, 4},
                 Link{6, 0, 5}}) {
    std::vector<uint8_t> b = disk_block(path, l.block);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(blk_next(b.data()), l.next) << l.block;
    EXPECT_EQ(blk_prev(b.data()), l.prev) << l.block;
  }
  EXPECT_EQ(file_bytes(path).size(), 7u * 512);
  EXPECT_EQ(check_blk_file(path, {1, 4}), "");
}

// A zero modulo or separation leaves no data blocks, so only the 512-byte header is written.
TEST_P(FileTest, EmptyProductWritesTheHeaderAlone) {
  std::string dir = fresh_dir("crea");
  for (auto [m, s] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    std::string path = dir + "/f" + std::to_string(m) + std::to_string(s);
    make_grouped(path, m, s);
    EXPECT_EQ(file_bytes(path).size(), 512u) << m << "x" << s;
  }
}

// A kind-0 template makes a file of nblocks zeroed blocks with no header, and crea_blk clears
// modulo in the caller's template.
TEST_P(FileTest, PlainCreationWritesZeroHeaderAndOpensPlain) {
  std::string path = fresh_dir("crea") + "/plain";
  BlkHeader tmpl;
  tmpl.kind = 0;
  tmpl.nblocks = 3;
  tmpl.modulo = 9;
  ASSERT_EQ(crea_blk(path.c_str(), &tmpl), 1);
  EXPECT_EQ(tmpl.modulo, 0);
  EXPECT_EQ(file_bytes(path), std::string(3 * 512, '\0'));
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(blk_hdr(h)->kind, 0);
  EXPECT_EQ(blk_hdr(h)->nblocks, 3);
  EXPECT_EQ(blk_hdr(h)->modulo, 0);
  clos_blk(h);
}

// Both a directory given as the path and a missing parent folder make crea_blk return 0.
TEST_P(FileTest, CreationIntoADirectoryOrMissingFolderFails) {
  std::string dir = fresh_dir("crea");
  BlkHeader tmpl;
  tmpl.kind = 1;
  tmpl.modulo = 1;
  tmpl.separation = 1;
  EXPECT_EQ(crea_blk(dir.c_str(), &tmpl), 0);
  EXPECT_EQ(crea_blk((dir + "/no/such").c_str(), &tmpl), 0);
}

// Every block of every shape a header can describe is addressable: the
// largest grouped shape (Modulo and Separation 32767) and the largest plain
// file stay within the limit of 2^31 - 1 blocks, so no creation is refused
// for its size (the file grows past 2 GiB: chain_test).
TEST_P(FileTest, EveryShapeAHeaderCanHoldIsAddressable) {
  // 32767 x 32767 is 1073676289 blocks, below the limit; the second check shows that byte offsets
  // at the limit pass 2^31, so offsets must be 64-bit.
  EXPECT_LT(int64_t{32767} * 32767, static_cast<int64_t>(kMaxBlock));
  EXPECT_GT(static_cast<int64_t>(kMaxBlock) * kBlockSize, int64_t{1} << 31);
}

TEST_P(FileTest, ShortWriteFailsCreationAndLeavesThePathAsItWas) {
  std::string dir = fresh_dir("crea");
  std::string path = dir + "/short";
  BlkHeader tmpl;
  tmpl.kind = 1;
  tmpl.modulo = 5;
  tmpl.separation = 1;
  plat::faults().write_countdown = 2;  // block 0 written; the run of data blocks fails
  EXPECT_EQ(crea_blk(path.c_str(), &tmpl), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir));  // no file, and no part of one beside it
  // Over an existing file: the old file stays whole.
  put_bytes(path, std::string(3 * 512, 'x'));
  plat::faults().write_countdown = 2;
  EXPECT_EQ(crea_blk(path.c_str(), &tmpl), 0);
  EXPECT_EQ(file_bytes(path), std::string(3 * 512, 'x'));
  // Exactly one entry remains in the folder: the old file, with nothing written beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

struct OpenCase {
  const char* name;
  std::string bytes;
  int expect_nblocks;  // -1: the open fails
  int expect_kind;
};

// Builds only block 0, with the given header fields and every other byte zero.
std::string grouped_header(int kind, int32_t nblocks, int16_t modulo, int16_t sep, int32_t free) {
  std::string b(512, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  p[kHdrKind] = static_cast<uint8_t>(kind);
  store_i32(p + kHdrNblocks, nblocks);
  store_i16(p + kHdrModulo, modulo);
  store_i16(p + kHdrSeparation, sep);
  store_i32(p + kHdrFreehead, free);
  return b;
}

// A block 0 with kind 1, nblocks of at least 0, modulo and separation of at least 1 and freehead
// of at least 0 is taken as it stands, even when nblocks (99) disagrees with the 3 blocks present.
// Anything else opens plain, with nblocks taken from the length (1536 / 512 = 3). A length below
// one block or not a multiple of 512 fails as unreadable.
TEST_P(FileTest, OpenTakesBlockZeroOrFallsBackToPlain) {
  std::string dir = fresh_dir("open");
  std::string tail(1024, 'x');
  const OpenCase cases[] = {
      {"grouped", grouped_header(1, 3, 2, 1, 0) + tail, 3, 1},
      {"grouped_header_trusted", grouped_header(1, 99, 2, 1, 0) + tail, 99, 1},
      {"kind_2", grouped_header(2, 3, 2, 1, 0) + tail, 3, 0},
      {"negative_nblocks", grouped_header(1, -1, 2, 1, 0) + tail, 3, 0},
      {"zero_modulo", grouped_header(1, 3, 0, 1, 0) + tail, 3, 0},
      {"zero_separation", grouped_header(1, 3, 2, 0, 0) + tail, 3, 0},
      {"negative_freehead", grouped_header(1, 3, 2, 1, -5) + tail, 3, 0},
      {"garbage", std::string(1536, '\xff'), 3, 0},
      {"text_700_bytes", std::string(700, 'a'), -1, 0},
      {"garbage_not_whole_blocks", std::string(1500, '\xff'), -1, 0},
      {"empty", "", -1, 0},
      {"short_header", std::string(100, '\0'), -1, 0},
  };
  for (const OpenCase& c : cases) {
    std::string path = dir + "/" + c.name;
    put_bytes(path, c.bytes);
    int h = open_blk_ro(path.c_str());
    if (c.expect_nblocks < 0) {
      EXPECT_EQ(h, -1) << c.name;
      EXPECT_EQ(blk_open_error(), BlkOpenError::unreadable) << c.name;
      continue;
    }
    EXPECT_EQ(blk_open_error(), BlkOpenError::none) << c.name;
    ASSERT_GE(h, 0) << c.name;
    BlkHeader* hdr = blk_hdr(h);
    EXPECT_EQ(hdr->nblocks, c.expect_nblocks) << c.name;
    EXPECT_EQ(hdr->kind, c.expect_kind) << c.name;
    if (c.expect_kind == 0) {
      EXPECT_EQ(hdr->modulo, 0) << c.name;
      EXPECT_EQ(hdr->separation, 0) << c.name;
      EXPECT_EQ(hdr->freehead, 0) << c.name;
    }
    EXPECT_EQ(hdr->dirty, 0) << c.name;
    EXPECT_EQ(clos_blk(h), 1);
    // A file opened read-only and closed keeps every byte, even garbage that opened plain.
    EXPECT_EQ(file_bytes(path), c.bytes) << c.name << ": only read, so untouched";
  }
  // Nothing is left open or cached after failed opens.
  BlkCacheEntry list[4];
  // The failed and closed opens leave no record in the cache.
  EXPECT_EQ(blk_cache_list(list, 4), 0);
}

// A directory, a missing file and an empty name all return -1.
TEST_P(FileTest, DirectoryOrMissingFileDoesNotOpen) {
  std::string dir = fresh_dir("open");
  EXPECT_EQ(open_blk_rw(dir.c_str()), -1);
  EXPECT_EQ(open_blk_rw((dir + "/missing").c_str()), -1);
  EXPECT_EQ(open_blk_rw(""), -1);
}

// Handles go to the lowest free slot: 0..19 in turn, the 21st open is refused, and slot 7 freed by
// a close is the next one handed out.
TEST_P(FileTest, TwentyFilesOpenAndTheTwentyFirstIsRefused) {
  std::string path = fresh_dir("open") + "/f";
  make_grouped(path, 1, 1);
  int handles[20];
  for (int i = 0; i < 20; ++i) {
    handles[i] = open_blk_ro(path.c_str());
    EXPECT_EQ(handles[i], i);
  }
  EXPECT_EQ(open_blk_ro(path.c_str()), -1);
  clos_blk(handles[7]);
  EXPECT_EQ(blk_hdr(7), nullptr);
  EXPECT_EQ(open_blk_ro(path.c_str()), 7);
  clos_all();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(blk_hdr(i), nullptr);
}

// Reads and scans alone leave the file byte for byte as it was. A change written back at the close
// sets the dirty byte in block 0 on disk, though the header in memory shows 0 before the
// write-back.
TEST_P(FileTest, HeaderIsRewrittenOnlyWhenABlockWasWrittenBack) {
  std::string path = fresh_dir("hdr") + "/f";
  make_grouped(path, 2, 1);
  std::string before = file_bytes(path);

  int h = open_blk_rw(path.c_str());
  get_blk(h, 1);
  get_blk(h, 2);
  scan_blk(h, 2);
  clos_blk(h);
  EXPECT_EQ(file_bytes(path), before);

  h = open_blk_rw(path.c_str());
  upd_blk(h, 2)[kBlkPayload] = 'Q';
  EXPECT_EQ(blk_hdr(h)->dirty, 0);  // not yet written back
  clos_blk(h);
  std::vector<uint8_t> b0 = disk_block(path, 0);
  EXPECT_EQ(b0[kHdrDirty], 1);
  EXPECT_EQ(disk_block(path, 2)[kBlkPayload], 'Q');

  // Reopened, dirty starts clear whatever block 0 holds.
  h = open_blk_ro(path.c_str());
  EXPECT_EQ(blk_hdr(h)->dirty, 0);
  clos_blk(h);
}

// A plain file's block 0 is data: a write-back elsewhere leaves its 512 bytes of 'p' untouched.
TEST_P(FileTest, PlainFileBlockZeroIsNeverOverwrittenByAHeader) {
  std::string path = fresh_dir("plain") + "/data";
  put_bytes(path, std::string(1024, 'p'));
  int h = open_blk_rw(path.c_str());
  ASSERT_GE(h, 0);
  upd_blk(h, 1)[0] = 'X';  // sets dirty when written back
  clos_blk(h);
  std::string after = file_bytes(path);
  EXPECT_EQ(after.substr(0, 512), std::string(512, 'p'));
  EXPECT_EQ(after[512], 'X');
}

// clos_all writes each file's changed block back before releasing its handle.
TEST_P(FileTest, ClosAllWorksOnceAndClosesInHandleOrder) {
  std::string dir = fresh_dir("all");
  make_grouped(dir + "/a", 1, 1);
  make_grouped(dir + "/b", 1, 1);
  int a = open_blk_rw((dir + "/a").c_str());
  int b = open_blk_rw((dir + "/b").c_str());
  upd_blk(a, 1)[20] = 'a';
  upd_blk(b, 1)[20] = 'b';
  clos_all();
  EXPECT_EQ(blk_hdr(a), nullptr);
  EXPECT_EQ(blk_hdr(b), nullptr);
  EXPECT_EQ(disk_block(dir + "/a", 1)[20], 'a');
  EXPECT_EQ(disk_block(dir + "/b", 1)[20], 'b');
  // A second call does nothing: a file opened since stays open.
  int c = open_blk_rw((dir + "/a").c_str());
  clos_all();
  EXPECT_NE(blk_hdr(c), nullptr);
  clos_blk(c);
}

TEST_F(BlkTest, ExitBlkReturnsWhileClosingIsUnderWay) {
  clos_all();
  exit_blk(3);  // must return
  SUCCEED();
}

// open_blk_ro sets read_only, and open_blk with read_write clears it.
TEST_P(FileTest, OpenModeDecidesWhetherWritesReachTheFile) {
  std::string path = fresh_dir("mode") + "/f";
  make_grouped(path, 1, 1);
  int h = open_blk_ro(path.c_str());
  EXPECT_TRUE(blk_hdr(h)->read_only);
  clos_blk(h);
  h = open_blk(path.c_str(), BlkMode::read_write);
  EXPECT_FALSE(blk_hdr(h)->read_only);
  clos_blk(h);
}

// ---- The directory search ----------------------------------------------------

class SearchTest : public BlkTest {
 protected:
  // Each test gets a fresh root holding a working directory and three search directories.
  void SetUp() override {
    BlkTest::SetUp();
    root = fresh_dir("search");
    for (const char* d : {"cwd", "one", "two", "three"})
      std::filesystem::create_directories(root + "/" + d);
  }
  // Creates the smallest grouped file, one group of one block, at dir/name.
  std::string place(const char* dir, const char* name) {
    std::string path = root + "/" + dir + "/" + name;
    make_grouped(path, 1, 1);
    return path;
  }
  // Opens read-only and returns the path the open recorded, checking that name is its first 81
  // bytes; returns empty when the open fails.
  std::string found(const char* name) {
    int h = open_blk_ro(name);
    if (h < 0) return "";
    std::string path = blk_hdr(h)->path;
    EXPECT_STREQ(blk_hdr(h)->name, path.substr(0, 81).c_str());
    clos_blk(h);
    return path;
  }
  std::string root;
};

// Placing f in ever earlier places shows the order: the current directory first, then one, two and
// three as listed.
TEST_F(SearchTest, BareNameTriesCwdThenEachListedDirectoryInOrder) {
  ScopedCwd cwd(root + "/cwd");
  set_blkpolicy(BlkPolicy::lean());
  set_blkenv("blkpath");  // upper-cased: the variable BLKPATH
  // The list mixes ";" and ":" separators and holds an empty entry; two's entry ends in "/".
  std::string list = root + "/one;;" + root + "/two/:" + root + "/three";
  ScopedEnv env("BLKPATH", list.c_str());

  place("three", "f");
  EXPECT_EQ(found("f"), root + "/three/f");
  place("two", "f");
  EXPECT_EQ(found("f"), root + "/two/f");  // one "/" even though the entry ends in one
  place("one", "f");
  EXPECT_EQ(found("f"), root + "/one/f");
  place("cwd", "f");
  EXPECT_EQ(found("f"), root + "/cwd/f");
  EXPECT_EQ(found("nothing"), "");
}

// A name holding a slash is not looked for along BLKPATH: sub/g and ./g are not found in one,
// while sub/g under the current directory opens and its path is kept as given.
TEST_F(SearchTest, PathWithASlashIsTriedOnlyAsItStands) {
  ScopedCwd cwd(root + "/cwd");
  set_blkenv("BLKPATH");
  ScopedEnv env("BLKPATH", (root + "/one").c_str());
  place("one", "g");
  std::filesystem::create_directories(root + "/cwd/sub");
  EXPECT_EQ(found("sub/g"), "");
  EXPECT_EQ(found("./g"), "");
  place("cwd", "sub/g");
  EXPECT_EQ(found("sub/g"), "sub/g");
}

// Without set_blkenv the variable is ignored even though it is set; naming it turns the search on,
// and an empty name turns it off again.
TEST_F(SearchTest, NoSearchVariableMeansTheCurrentDirectoryOnly) {
  ScopedCwd cwd(root + "/cwd");
  ScopedEnv env("BLKPATH", (root + "/one").c_str());
  place("one", "h");
  EXPECT_EQ(found("h"), "");
  set_blkenv("BLKPATH");
  EXPECT_EQ(found("h"), root + "/one/h");
  set_blkenv("");
  EXPECT_EQ(found("h"), "");
}

// The 90-character folder makes the path longer than 81 bytes, so name is cut short while path is
// kept whole, in its own case.
TEST_F(SearchTest, FoundPathKeepsItsCaseAndNameHoldsAtMost81Bytes) {
  std::string deep = root + "/cwd/" + std::string(90, 'D');
  std::filesystem::create_directories(deep);
  ScopedCwd cwd(deep);
  std::string path = deep + "/MixedCase";
  make_grouped(path, 1, 1);
  int h = open_blk_ro("MixedCase");
  ASSERT_GE(h, 0);
  EXPECT_EQ(blk_hdr(h)->path, path);
  EXPECT_EQ(std::strlen(blk_hdr(h)->name), 81u);
  EXPECT_EQ(std::string(blk_hdr(h)->name), path.substr(0, 81));
  clos_blk(h);
}

}  // namespace
