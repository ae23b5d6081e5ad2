// safety_test.cpp - the resizer among other programs and failing disks:
// locks, concurrent runs, kills, a full disk, permissions, symbolic links,
// FIFOs, a report that cannot be written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "blockstore/testing/blk_testing.h"
#include "blockstore/testing/check_file.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"
#include "platform/testing/child_program.h"
#include "platform/testing/run_program.h"
#include "rebin/rebin.h"
#include "rebin/tests/fixtures.h"

using plat_test::Child;
using Result = plat_test::Run;
using plat_test::RunOptions;
using rebin_test::Items;

namespace {

std::string rebin_path() { return plat_test::bin_dir() + "/rebin"; }

Result rebin(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return plat_test::run_program(rebin_path(), args, opts);
}

const std::string kQuestion = "Continue the Resizing Operation ?";

std::string exists_lines(const std::string& scratch) {
  return "There is already a file with the same name (" + scratch + ")\n"
         "as the scratch file used during resizing.  Please rename\n"
         "it before continuing with REBIN.\n";
}

Items some_items(int count, unsigned seed) {
  Items items;
  for (int i = 0; i < count; ++i)
    items.push_back({"item" + std::to_string(i), rebin_test::pattern(static_cast<size_t>(i * 53 % 900), seed + i)});
  return items;
}

class RebinSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reset_faults();
    blk_reset_for_test();
    dir_ = plat_test::make_temp_dir("rebin_safety");
  }
  void TearDown() override {
    plat::reset_faults();
    blk_reset_for_test();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::map<std::string, std::string> items_of(const std::string& f) {
    return rebin_test::read_item_file(f).items;
  }
  static std::map<std::string, std::string> as_map(const Items& items) {
    return std::map<std::string, std::string>(items.begin(), items.end());
  }
  // A file whose second item has the empty name, which cannot be copied:
  // `rebin -r` stops at its question with the scratch file complete.
  std::string file_that_asks(const std::string& name) {
    std::string f = path(name);
    rebin_test::make_item_file(f, 1, 1, {{"A", "xyz"}, {"B", "pq"}});
    std::string raw = plat_test::read_file(f);
    raw[512 + 12 + 1 + 4 + 3] = '\x80';  // "B" becomes the empty name
    plat_test::write_file(f, raw);
    return f;
  }
  std::string dir_;
};

// A program that has the file open for writing holds it alone: rebin says
// which file is in use and ends with 1, report or resize alike.
TEST_F(RebinSafety, FileHeldByAWriterIsInUse) {
  std::string f = path("held.dat");
  rebin_test::make_item_file(f, 3, 1, some_items(5, 1));
  std::string before = plat_test::read_file(f);
  int h = open_blk_rw(f.c_str());
  ASSERT_GE(h, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{f}, {"-r", f}}) {
    Result r = rebin(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "'" + f + "' is in use by another program!\n");
  }
  clos_blk(h);
  EXPECT_EQ(plat_test::read_file(f), before);
  EXPECT_FALSE(plat_test::file_exists(path("held.$$$")));
  EXPECT_EQ(rebin({f}).status, 0) << "free again once closed";
}

// While a resize is under way (here: waiting at its question) the source
// stays locked: a program that would add items cannot open it, so nothing
// it adds is lost by the rename.  A second resize meets the scratch file.
TEST_F(RebinSafety, WriterIsKeptOutUntilTheResizeIsDone) {
  std::string f = file_that_asks("ask.dat");
  Child run(rebin_path(), {"-r", f});
  ASSERT_TRUE(run.wait_for_err(kQuestion));
  EXPECT_EQ(open_blk_rw(f.c_str()), -1);
  EXPECT_EQ(blk_open_error(), BlkOpenError::locked);
  Result second = rebin({"-r", f});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, exists_lines(path("ask.$$$")));
  run.send("y");
  Result r = run.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Success! - Resizing of '" + f + "' is Complete."), std::string::npos);
  EXPECT_EQ(items_of(f), (std::map<std::string, std::string>{{"A", "xyz"}}));
  int h = open_blk_rw(f.c_str());
  EXPECT_GE(h, 0) << "free once the resize ended";
  clos_blk(h);
}

// Killed at its question, rebin leaves the source whole; the complete
// scratch file stays, and the next run refuses to start until it is gone.
TEST_F(RebinSafety, KillBeforeTheReplacementLeavesTheSourceWhole) {
  std::string f = file_that_asks("kill.dat");
  std::string before = plat_test::read_file(f);
  {
    Child run(rebin_path(), {"-r", f});
    ASSERT_TRUE(run.wait_for_err(kQuestion));
    run.kill();
    EXPECT_EQ(run.finish().status, 128 + 9);
  }
  EXPECT_EQ(plat_test::read_file(f), before);
  EXPECT_EQ(rebin({"-r", f}).err, exists_lines(path("kill.$$$")));
  EXPECT_EQ(rebin_test::read_item_file(path("kill.$$$")).items.size(), 1u);
}

// Several resizes of one file at once, and of two files that share one
// scratch name (m and m.dat): each run ends with 0 or with a refusal, and
// every item survives.
TEST_F(RebinSafety, ConcurrentResizesLoseNothing) {
  const Items many = some_items(60, 7);
  const Items other = some_items(25, 99);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string m = path("m"), mdat = path("m.dat");
    rebin_test::make_item_file(m, 1 + round % 3, 2, many);
    rebin_test::make_item_file(mdat, 2, 1, other);
    std::vector<std::unique_ptr<Child>> runs;
    for (const std::string& target : {m, m, mdat, m})
      runs.push_back(std::make_unique<Child>(rebin_path(), std::vector<std::string>{"-r", target}));
    int successes = 0;
    for (auto& c : runs) {
      Result r = c->finish();
      if (r.status == 0) {
        ++successes;
        EXPECT_NE(r.out.find("Success! - Resizing of"), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(r.err == exists_lines(path("m.$$$")) ||
                    r.err.find("is in use by another program!\n") != std::string::npos)
            << r.out << r.err;
      }
    }
    EXPECT_GE(successes, 1);
    EXPECT_TRUE(items_of(m) == as_map(many)) << items_of(m).size() << " items of " << many.size();
    EXPECT_TRUE(items_of(mdat) == as_map(other)) << items_of(mdat).size() << " items of " << other.size();
    EXPECT_FALSE(plat_test::file_exists(path("m.$$$")));
  }
}

// The new file keeps the source's permission bits.
TEST_F(RebinSafety, ResizedFileKeepsItsPermissions) {
  for (mode_t mode : {0600, 0640, 0604, 0664, 0755}) {
    SCOPED_TRACE(std::to_string(mode));
    std::string f = path("mode.dat");
    rebin_test::make_item_file(f, 3, 1, some_items(4, mode));
    ASSERT_EQ(::chmod(f.c_str(), mode), 0);
    Result r = rebin({"-r", f});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// A source reached through a symbolic link is resized where it really
// lies; the link stays a link, and the scratch file goes beside the file.
TEST_F(RebinSafety, SourceThroughASymbolicLink) {
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  std::string real = path("real/data.dat");
  rebin_test::make_item_file(real, 3, 2, some_items(9, 3));
  std::string link = path("link.dat");
  ASSERT_EQ(::symlink("real/data.dat", link.c_str()), 0);
  Result r = rebin({"-r", "-m", "5", link});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Creating Scratch File '" + path("real/data.$$$") + "'\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Success! - Resizing of '" + link + "' is Complete.\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  rebin_test::Contents c = rebin_test::read_item_file(real);
  EXPECT_EQ(c.modulo, 5);
  EXPECT_TRUE(c.items == as_map(some_items(9, 3)));
  EXPECT_FALSE(plat_test::file_exists(path("link.$$$")));
  EXPECT_FALSE(plat_test::file_exists(path("real/data.$$$")));
}

// Whatever stands at the scratch name (a FIFO, a dangling link) is the
// existing refusal; nothing is opened or created through it.
TEST_F(RebinSafety, ScratchNameTakenByAFifoOrALink) {
  std::string f = path("f.dat");
  rebin_test::make_item_file(f, 3, 1, some_items(3, 5));
  std::string before = plat_test::read_file(f);
  RunOptions quick;
  quick.timeout_seconds = 10;
  ASSERT_EQ(::mkfifo(path("f.$$$").c_str(), 0644), 0);
  Result r = rebin({"-r", f}, quick);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, exists_lines(path("f.$$$")));
  ASSERT_EQ(::unlink(path("f.$$$").c_str()), 0);

  ASSERT_EQ(::symlink("elsewhere.dat", path("f.$$$").c_str()), 0);
  r = rebin({"-r", f}, quick);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, exists_lines(path("f.$$$")));
  EXPECT_FALSE(plat_test::file_exists(path("elsewhere.dat")));
  EXPECT_EQ(plat_test::read_file(f), before);
}

// A block file that is not a regular file is refused at once.
TEST_F(RebinSafety, FifoOrDeviceIsNotADataFile) {
  ASSERT_EQ(::mkfifo(path("p.dat").c_str(), 0644), 0);
  RunOptions quick;
  quick.timeout_seconds = 10;
  for (const std::string& f : {path("p.dat"), std::string("/dev/zero")}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{f}, {"-r", f}}) {
      Result r = rebin(args, quick);
      EXPECT_EQ(r.status, 1) << f;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "'" + f + "' is not a regular file!\n");
    }
  }
}

// A report that cannot be written is no success, and nothing is resized on
// the strength of it.
TEST_F(RebinSafety, ReportToAFullDevice) {
  std::string f = path("full.dat");
  rebin_test::make_item_file(f, 3, 1, some_items(6, 2));
  std::string before = plat_test::read_file(f);
  plat_test::ChildOptions to_full;
  to_full.stdout_path = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{f}, {"-r", f}, {"-m", "5", f}, {}}) {
    Child c(rebin_path(), args, to_full);
    Result r = c.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR!!! - The report could not be written!\n");
  }
  EXPECT_EQ(plat_test::read_file(f), before);
  EXPECT_FALSE(plat_test::file_exists(path("full.$$$")));
}

// ---- Failing disks, in this process through the fault seam ----------------

class RebinFaults : public RebinSafety {
 protected:
  // Runs rebin_run in a child of the test with the faults armed; its exit
  // code.  What it printed is in out_ (standard output) and err_.
  int run_with(const std::vector<std::string>& args, const std::function<void()>& arm) {
    std::string out = path("stdout.txt"), err = path("stderr.txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(98);
      arm();
      std::vector<std::string> all = {"rebin"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::exit(rebin_run(static_cast<int>(all.size()), argv.data()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    out_ = plat_test::read_file(out);
    err_ = plat_test::read_file(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out_, err_;
};

// A full disk at every write of the resize in turn: the run ends with 1
// (never a success announced over a file that cannot be read), the source
// stays as it was, and no scratch file is left to block the next run.
TEST_F(RebinFaults, FullDiskAtEveryWrite) {
  std::string f = path("disk.dat");
  rebin_test::make_item_file(f, 2, 1, some_items(30, 11));
  const std::string before = plat_test::read_file(f);
  bool finished = false;
  for (int k = 1; k <= 200 && !finished; ++k) {
    SCOPED_TRACE("failing write " + std::to_string(k));
    int code = run_with({"-r", f}, [k] {
      plat::faults().write_countdown = k;
      plat::faults().sticky = true;
    });
    EXPECT_FALSE(plat_test::file_exists(path("disk.$$$"))) << out_ << err_;
    if (code == 0) {
      // No write left to fail: then, and only then, a success, over a file
      // whose every block and header reached the disk.
      finished = true;
      EXPECT_NE(out_.find("Success!"), std::string::npos);
      EXPECT_EQ(check_blk_file(f, group_heads(rebin_test::read_item_file(f).modulo, 1)), "");
      continue;
    }
    EXPECT_EQ(code, 1) << out_ << err_;
    EXPECT_EQ(out_.find("Success!"), std::string::npos) << out_;
    ASSERT_EQ(plat_test::read_file(f), before) << out_ << err_;
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(items_of(f) == as_map(some_items(30, 11)));
}

// The new file that cannot be flushed to the disk never replaces the source.
TEST_F(RebinFaults, FailedFlushOfTheNewFile) {
  std::string f = path("sync.dat");
  rebin_test::make_item_file(f, 2, 1, some_items(8, 4));
  const std::string before = plat_test::read_file(f);
  int code = run_with({"-r", f}, [] { plat::safety_faults().sync_countdown = 1; });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err_, "\nERROR!!! - The scratch file could not be written!\n"
                  "           Resizing Aborted!!!\n");
  EXPECT_EQ(out_.find("Items Copied"), std::string::npos) << out_;
  EXPECT_EQ(plat_test::read_file(f), before);
  EXPECT_FALSE(plat_test::file_exists(path("sync.$$$")));
}

// Stopped between writing the new file and putting it in place (the
// rename fails, as a kill there would stop it): the source is whole.
TEST_F(RebinFaults, FailedReplacementLeavesTheSourceWhole) {
  std::string f = path("swap.dat");
  rebin_test::make_item_file(f, 2, 1, some_items(8, 6));
  const std::string before = plat_test::read_file(f);
  int code = run_with({"-r", f}, [] { plat::safety_faults().replace_countdown = 1; });
  EXPECT_EQ(code, 1);
  EXPECT_NE(out_.find("\nERROR!!! - '" + f + "' and/or '" + path("swap.$$$") + "' may still exist!\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(plat_test::read_file(f), before);
  EXPECT_TRUE(rebin_test::read_item_file(path("swap.$$$")).items == as_map(some_items(8, 6)));
}

}  // namespace

// The new file's appended blocks are gathered in memory and written in long
// runs; the file that results is the one written an extension at a time,
// block for block, whatever the room of the run (one extension, a few, the
// default), and the name keeps its old contents until the rename.
TEST_F(RebinFaults, GatheredExtensionsWriteTheSameFile) {
  std::string src = path("grow.dat");
  rebin_test::make_item_file(src, 1, 1, some_items(400, 21));
  const std::string original = plat_test::read_file(src);
  std::string reference;
  for (int room : {0, 8, 24, 4096}) {
    SCOPED_TRACE("room " + std::to_string(room));
    std::string f = path("grow" + std::to_string(room) + ".dat");
    plat_test::write_file(f, original);
    ASSERT_EQ(run_with({"-m", "7", "-r", f}, [room] { blk_tail_blocks() = room; }), 0) << out_ << err_;
    std::string resized = plat_test::read_file(f);
    resized.replace(blkfmt::kHdrName, blkfmt::kHdrNameSize, blkfmt::kHdrNameSize, '\0');  // the path
    ASSERT_GT(resized.size(), original.size() / 2);
    EXPECT_EQ(check_blk_file(f, group_heads(7, 1)), "");
    if (room == 0) reference = resized;
    else EXPECT_TRUE(resized == reference) << "the file differs from the one written an extension at a time";
  }
  EXPECT_TRUE(items_of(path("grow4096.dat")) == as_map(some_items(400, 21)));
}

namespace {

// FNV-1a, 64 bits: a fingerprint of a file's bytes.
uint64_t fingerprint(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// The resize writes the file it has always written, block for block, now
// that its walks pass blocks by their heads and read a read-only source's
// heads ahead: a fixed file whose chains interleave (items added in turn to
// three groups, then some of them written longer in the middle of their
// group) is resized with -m 7, and both files are held against the
// fingerprints of the ones written before (the header's path and run mark
// zeroed; the fixture's own block 0 now records its journalled runs).
TEST_F(RebinFaults, ResizeWritesTheSameBytesAsBefore) {
  std::string f = path("gold.dat");
  Items items = some_items(120, 31);
  rebin_test::make_item_file(f, 3, 1, items);
  int h = open_blk_rw(f.c_str());
  ASSERT_GE(h, 0);
  for (int i = 0; i < 120; i += 9) {
    ITEMPOS pos;
    ASSERT_EQ(open_itm(h, &pos, items[static_cast<size_t>(i)].first.c_str()), 1);
    std::string longer = rebin_test::pattern(static_cast<size_t>(700 + i * 11), 77u + static_cast<unsigned>(i));
    writ_itm(&pos, longer.data(), static_cast<int32_t>(longer.size()));
    clos_itm(&pos);
    items[static_cast<size_t>(i)].second = longer;
  }
  ASSERT_EQ(clos_blk(h), 1);
  blk_reset_for_test();
  // The path and the mark of the last journalled run are the file's place
  // and history, not what the resize wrote.
  auto without_path = [](std::string bytes) {
    bytes.replace(blkfmt::kHdrName, blkfmt::kHdrNameSize, blkfmt::kHdrNameSize, '\0');
    bytes.replace(blkfmt::kHdrMark, 4, 4, '\0');
    return bytes;
  };
  EXPECT_EQ(fingerprint(without_path(plat_test::read_file(f))), 0x9ece69c5189ba901ull) << "the fixture";
  ASSERT_EQ(run_with({"-m", "7", "-r", f}, [] {}), 0) << out_ << err_;
  EXPECT_EQ(fingerprint(without_path(plat_test::read_file(f))), 0x66d08377e9387535ull) << "the resized file";
  EXPECT_TRUE(items_of(f) == as_map(items));
}
