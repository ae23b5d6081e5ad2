// Regular files only, locks, exclusive creation, durable replacement.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

// A fixture giving each test a fresh directory and a clean fault state. put, get and mode_of use
// stdio and lstat directly, so the checks do not go through the plat calls under test.
class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fault counters are reset before and after each test, so a countdown left by one test cannot
    // fire in the next.
    plat::reset_faults();
    // The static counter together with the process id gives each test its own directory. An
    // existing directory makes mkdir fail, and the test stops there.
    static int n = 0;
    dir_ = std::string(::testing::TempDir()) + "safety_" + std::to_string(::getpid()) + "_" +
           std::to_string(++n);
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  }
  void TearDown() override { plat::reset_faults(); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void put(const std::string& p, const std::string& bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string get(const std::string& p) {
    std::string s;
    FILE* f = std::fopen(p.c_str(), "rb");
    // A marker no test writes as content, so a missing file is told apart from an empty one.
    if (!f) return "<missing>";
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
  }
  static unsigned mode_of(const std::string& p) {
    struct stat st;
    // Keeps only the permission bits (07777). 0xFFFF, which that mask cannot produce, marks an
    // lstat failure.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
  }
  std::string dir_;
};

// What each kind of path gives; a FIFO is refused without waiting for a writer.
TEST_F(FileSafety, OpenRegularRefusesWhatIsNotAFile) {
  // One entry of each kind: a regular file, a FIFO, a directory, a link to the file and a dangling
  // link.
  put(path("f"), "x");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("f", path("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
  struct Case {
    std::string path;
    plat::FileFault why;
  } cases[] = {
      {path("f"), plat::FileFault::none},
      {path("link"), plat::FileFault::none},
      {path("missing"), plat::FileFault::missing},
      {path("missing/f"), plat::FileFault::missing},
      {path("f/f"), plat::FileFault::missing},
      {path("dangling"), plat::FileFault::missing},
      {path("d"), plat::FileFault::directory},
      {path("fifo"), plat::FileFault::not_regular},
      {"/dev/null", plat::FileFault::not_regular},
      {"", plat::FileFault::missing},
  };
  for (const Case& c : cases) {
    for (plat::Access a : {plat::Access::read, plat::Access::read_write}) {
      SCOPED_TRACE(c.path);
      // why starts as other, so every case, success included, shows that the call set it.
      plat::FileFault why = plat::FileFault::other;
      int fd = plat::file_open_regular(c.path.c_str(), a, &why);
      EXPECT_EQ(why, c.why);
      // A descriptor is expected exactly when the expected fault is none. A file used as a folder
      // ("f/f") and the empty path are both expected to be reported as missing.
      EXPECT_EQ(fd >= 0, c.why == plat::FileFault::none);
      if (fd >= 0) plat::file_close(fd);
    }
  }
}

// Two openings of one file, in this process as between programs: readers
// share, a writer is alone; a lock ends with its opening.
TEST_F(FileSafety, LocksConflictBetweenOpenings) {
  put(path("f"), "x");
  struct Case {
    plat::LockKind first, second;
    bool second_held;
  } cases[] = {
      {plat::LockKind::shared, plat::LockKind::shared, true},
      {plat::LockKind::shared, plat::LockKind::exclusive, false},
      {plat::LockKind::exclusive, plat::LockKind::shared, false},
      {plat::LockKind::exclusive, plat::LockKind::exclusive, false},
  };
  // Each case opens two separate descriptors in this one process, so the conflict is between
  // openings. A conflicting second lock is expected to return -1 rather than wait.
  for (const Case& c : cases) {
    int a = plat::file_open(path("f").c_str(), plat::Access::read);
    int b = plat::file_open(path("f").c_str(), plat::Access::read);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(plat::file_lock(a, c.first), 0);
    EXPECT_EQ(plat::file_lock(b, c.second), c.second_held ? 0 : -1);
    plat::file_close(a);
    // Closing the first opening must drop its lock. In every case, even after a refused try, the
    // second opening can then take an exclusive lock.
    EXPECT_EQ(plat::file_lock(b, plat::LockKind::exclusive), 0) << "the first lock ended with its opening";
    plat::file_close(b);
  }
}

TEST_F(FileSafety, CreateNewNeverGoesThroughAnExistingName) {
  put(path("f"), "keep");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target", path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("f", path("link").c_str()), 0);
  // Any existing name, even a dangling link or a FIFO, is expected to give exists. A directory
  // gives directory, and a missing parent gives missing.
  struct Case {
    const char* name;
    plat::FileFault why;
  } cases[] = {
      {"f", plat::FileFault::exists},        {"fifo", plat::FileFault::exists},
      {"dangling", plat::FileFault::exists}, {"link", plat::FileFault::exists},
      {"d", plat::FileFault::directory},     {"no/such", plat::FileFault::missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // why starts as none, so a case passes only if the call sets the fault.
    plat::FileFault why = plat::FileFault::none;
    EXPECT_EQ(plat::file_create_new(path(c.name).c_str(), 0600, &why), -1);
    EXPECT_EQ(why, c.why);
  }
  // The file keeps its bytes and the dangling link's target is not created, which shows that
  // neither link was followed.
  EXPECT_EQ(get(path("f")), "keep");
  EXPECT_FALSE(plat::entry_exists(path("target").c_str())) << "the dangling link was not followed";

  // A new file gets exactly the bits asked for, whatever the umask.
  mode_t old = ::umask(077);
  plat::FileFault why;
  // Under umask 077 a plain open asking for 0664 would get 0600. The expected 0664 shows the
  // requested bits are applied whatever the umask; the old umask is put back straight after.
  int fd = plat::file_create_new(path("new").c_str(), 0664, &why);
  ::umask(old);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(why, plat::FileFault::none);
  EXPECT_EQ(plat::file_write(fd, "ab", 2), 2);
  plat::file_close(fd);
  EXPECT_EQ(mode_of(path("new")), 0664u);
  EXPECT_EQ(get(path("new")), "ab");
}

TEST_F(FileSafety, CreateLockedLeavesAFileInUseAlone) {
  put(path("f"), "in use");
  int holder = plat::file_open(path("f").c_str(), plat::Access::read);
  ASSERT_GE(holder, 0);
  // A shared lock held through another descriptor must make file_create_locked fail with locked,
  // leaving the content as it was.
  ASSERT_EQ(plat::file_lock(holder, plat::LockKind::shared), 0);
  plat::FileFault why = plat::FileFault::none;
  EXPECT_EQ(plat::file_create_locked(path("f").c_str(), &why), -1);
  EXPECT_EQ(why, plat::FileFault::locked);
  EXPECT_EQ(get(path("f")), "in use");
  plat::file_close(holder);

  // Once the holder is closed, the same call succeeds and empties the existing file.
  int fd = plat::file_create_locked(path("f").c_str(), &why);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(get(path("f")), "") << "emptied once the lock was had";
  plat::file_close(fd);

  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  // A FIFO is refused as not_regular, while a name that does not exist is created.
  EXPECT_EQ(plat::file_create_locked(path("fifo").c_str(), &why), -1);
  EXPECT_EQ(why, plat::FileFault::not_regular);
  fd = plat::file_create_locked(path("fresh").c_str(), &why);
  EXPECT_GE(fd, 0);
  plat::file_close(fd);
}

// Links at the last component are followed: a relative target resolves against the link's
// directory, and a chain is followed to its end.
TEST_F(FileSafety, ResolveLinksFollowsTheLastComponent) {
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  put(path("real/data"), "x");
  ASSERT_EQ(::symlink("real/data", path("rel").c_str()), 0);        // relative to its directory
  ASSERT_EQ(::symlink(path("rel").c_str(), path("abs").c_str()), 0);  // a chain, absolute first
  ASSERT_EQ(::symlink("../rel", path("real/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", path("loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", path("loop2").c_str()), 0);
  EXPECT_EQ(plat::resolve_links(path("real/data").c_str()), path("real/data"));
  EXPECT_EQ(plat::resolve_links(path("rel").c_str()), path("real/data"));
  EXPECT_EQ(plat::resolve_links(path("abs").c_str()), path("real/data"));
  // The ".." inside a link target is kept as text, not collapsed, so real/up gives
  // real/../real/data.
  EXPECT_EQ(plat::resolve_links(path("real/up").c_str()), path("real/../real/data"));
  // A missing path comes back unchanged, and a link loop gives an empty string.
  EXPECT_EQ(plat::resolve_links(path("missing").c_str()), path("missing"));
  EXPECT_EQ(plat::resolve_links(path("loop1").c_str()), "");
}

TEST_F(FileSafety, ReplaceAndCopyModeAndFaults) {
  put(path("old"), "old");
  put(path("new"), "new");
  ASSERT_EQ(::chmod(path("old").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(path("new").c_str(), 0600), 0);
  // copy_mode copies the permission bits from the first path onto the second, so new goes from
  // 0600 to 0640.
  EXPECT_EQ(plat::copy_mode(path("old").c_str(), path("new").c_str()), 0);
  EXPECT_EQ(mode_of(path("new")), 0640u);

  // A replace_countdown of 1 makes the next replace_file fail, and both files must be left as they
  // were. The next call, with the countdown spent, moves new over old.
  plat::safety_faults().replace_countdown = 1;
  EXPECT_EQ(plat::replace_file(path("new").c_str(), path("old").c_str()), -1);
  EXPECT_EQ(get(path("old")), "old");
  EXPECT_EQ(get(path("new")), "new");
  EXPECT_EQ(plat::replace_file(path("new").c_str(), path("old").c_str()), 0);
  EXPECT_EQ(get(path("old")), "new");
  EXPECT_FALSE(plat::entry_exists(path("new").c_str()));

  int fd = plat::file_open(path("old").c_str(), plat::Access::read_write);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat::file_sync(fd), 0);
  // A sync_countdown of 1 fails the next file_sync, and reset_faults must bring the counter back
  // to 0.
  plat::safety_faults().sync_countdown = 1;
  EXPECT_EQ(plat::file_sync(fd), -1);
  plat::reset_faults();
  EXPECT_EQ(plat::safety_faults().sync_countdown, 0);
  plat::file_close(fd);
}

// A view over a file that another program cuts short: a transfer that
// meets the lost bytes fails; the program goes on.
TEST_F(FileSafety, ViewTransferOverBytesCutAwayFails) {
  // Three 4096-byte pages are viewed through a 1 MiB writable view. The read at offset 8192 lies
  // in the third page.
  put(path("f"), std::string(3 * 4096, 'v'));
  int fd = plat::file_open(path("f").c_str(), plat::Access::read_write);
  ASSERT_GE(fd, 0);
  plat::FileView view;
  ASSERT_TRUE(plat::view_open(&view, fd, 1 << 20, true));
  char buf[16];
  EXPECT_EQ(plat::view_read(view, buf, sizeof buf, 2 * 4096), 16);
  // put rewrites the file through stdio, cutting it to one page while the view is still open.
  put(path("f"), std::string(4096, 'w'));  // one page left
  // Transfers reaching the third page, now past the end of the file, must return -1 and not end
  // the process. The first page still reads, and shows the new 'w' bytes.
  EXPECT_EQ(plat::view_read(view, buf, sizeof buf, 2 * 4096), -1);
  EXPECT_EQ(plat::view_write(view, buf, sizeof buf, 2 * 4096 + 100), -1);
  EXPECT_EQ(plat::view_read(view, buf, sizeof buf, 0), 16);
  EXPECT_EQ(std::string(buf, 16), std::string(16, 'w'));
  plat::view_close(&view);
  plat::file_close(fd);
}

// A gather takes the pieces a stride apart, back to back, under the same
// check: whole inside the file, a failure (and the program going on) when
// one piece lies in bytes cut away, refused when a piece would pass the view.
TEST_F(FileSafety, ViewGatherTakesStridedPiecesAndFailsOverBytesCutAway) {
  std::string bytes;
  // Byte i is 'a' + i/512, so each 512-byte stretch has its own letter: 'a' for bytes 0 to 511,
  // 'b' for 512 to 1023, and so on.
  for (int i = 0; i < 3 * 4096; ++i) bytes.push_back(static_cast<char>('a' + i / 512));
  put(path("f"), bytes);
  int fd = plat::file_open(path("f").c_str(), plat::Access::read);
  ASSERT_GE(fd, 0);
  plat::FileView view;
  ASSERT_TRUE(plat::view_open(&view, fd, 1 << 20, false));
  char buf[24 * 2];
  // Takes 2 bytes from each of 24 pieces 512 apart, starting at 0: 48 bytes, "aabb..." up to "xx".
  ASSERT_EQ(plat::view_gather(view, buf, 2, 512, 24, 0), 48);
  std::string want;
  for (int i = 0; i < 24; ++i) want += std::string(2, static_cast<char>('a' + i));
  EXPECT_EQ(std::string(buf, 48), want);
  // A piece of 513 bytes at a stride of 512 would overlap the next piece. In the next call the
  // second piece starts at (1<<20) - 1 and ends 1 byte past the view.
  EXPECT_EQ(plat::view_gather(view, buf, 513, 512, 2, 0), -1) << "pieces that overlap";
  EXPECT_EQ(plat::view_gather(view, buf, 2, 512, 2, (1 << 20) - 513), -1) << "past the view";
  put(path("f"), bytes.substr(0, 4096));  // one page left
  // With one page left, 24 pieces reach byte 23*512+1, past 4096, and the gather fails. 8 pieces
  // end at 7*512+2 = 3586, inside the page, and give 16 bytes.
  EXPECT_EQ(plat::view_gather(view, buf, 2, 512, 24, 0), -1);
  EXPECT_EQ(plat::view_gather(view, buf, 2, 512, 8, 0), 16);
  plat::view_close(&view);
  plat::file_close(fd);
}

}  // namespace

// ---- Files named by relative paths inside a folder ----------------------------

namespace {

TEST(TreeNames, RelativeNamesAndMatchesWithFolders) {
  struct Case {
    const char* name;
    bool ok;
  };
  // A name must be non-empty, must not start with "/", and must contain no empty, "." or ".."
  // component. Spaces are allowed.
  const Case cases[] = {{"a.c", true},   {"src/a.c", true}, {"a b/c d", true}, {"", false},
                        {"/a.c", false}, {"a//b", false},   {"a/", false},     {"./a", false},
                        {"a/./b", false}, {"../a", false},  {"a/..", false},   {"..", false}};
  for (const Case& c : cases) EXPECT_EQ(plat::relative_name_ok(c.name), c.ok) << c.name;
  EXPECT_TRUE(plat::name_matches("src/*.c", "src/a.c"));
  // A leading "./" on the pattern is ignored, and "*" does not cross a "/", so "*.c" does not
  // match "src/a.c".
  EXPECT_TRUE(plat::name_matches("./src/*.c", "src/a.c"));
  EXPECT_TRUE(plat::name_matches("./*.c", "a.c"));
  EXPECT_FALSE(plat::name_matches("*.c", "src/a.c"));
  EXPECT_FALSE(plat::name_matches("src/*.c", "a.c"));
  EXPECT_FALSE(plat::name_matches("src/*.c", "lib/a.c"));
  EXPECT_FALSE(plat::name_matches("sr/*.c", "src/a.c"));
}

TEST(TreeNames, IsoTimes) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t stamp;
  };
  // Every spelling of the offset (Z, ±hh:mm, ±hhmm, ±hh) gives the same stamp. Missing seconds
  // count as 0, which is 20 s less. A date alone means midnight UTC, which is 22*3600+13*60+20 =
  // 80000 s less.
  const Case cases[] = {
      {"2023-11-14T22:13:20Z", true, 1700000000},     {"2023-11-14T22:13:20+00:00", true, 1700000000},
      {"2023-11-15T00:13:20+02:00", true, 1700000000}, {"2023-11-14T20:13:20-0200", true, 1700000000},
      {"2023-11-14T23:13:20+01", true, 1700000000},    {"2023-11-14T22:13Z", true, 1699999980},
      {"2023-11-14Z", true, 1699920000},               {"2023-02-30", false, 0},
      {"2023-11-14T25:00Z", false, 0},                 {"2023-11-14T22:13:20+", false, 0},
      {"yesterday", false, 0},                         {"1969-12-31T23:59:59Z", false, 0},
      {"2023-11-14T22:13:20Zx", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t t = 0;
    // An impossible day or hour, a sign with no offset, free text, a time before the epoch and
    // trailing characters are all expected to be refused.
    EXPECT_EQ(plat::parse_iso_time(c.text, &t), c.ok) << c.text;
    // On failure only the return value is checked, not t.
    if (c.ok) {
      EXPECT_EQ(t, c.stamp) << c.text;
    }
  }
}

// Local times under fixed rules (POSIX TZ strings, no zone files needed):
// whole and part hours on both sides of UTC, summer time, the ends of the
// 32-bit range; each read back to its stamp.
TEST(TreeNames, LocalTimesShowTheirOffset) {
  struct Case {
    const char* tz;
    uint32_t stamp;
    const char* text;
  };
  // POSIX TZ offsets count west as positive, so "IST-5:30" is 5 h 30 min ahead of UTC and shows as
  // +05:30. 4294967295 is the largest uint32_t stamp.
  const Case cases[] = {
      {"UTC0", 0, "1970-01-01T00:00:00+00:00"},
      {"UTC0", 1700000000, "2023-11-14T22:13:20+00:00"},
      {"UTC0", 4294967295u, "2106-02-07T06:28:15+00:00"},
      {"IST-5:30", 1700000000, "2023-11-15T03:43:20+05:30"},
      {"NPT-5:45", 1700000000, "2023-11-15T03:58:20+05:45"},
      {"NST+3:30", 1700000000, "2023-11-14T18:43:20-03:30"},
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, "2023-11-14T17:13:20-05:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1690000000, "2023-07-22T00:26:40-04:00"},
      {"XYZ-14", 999999999, "2001-09-09T15:46:39+14:00"},
  };
  // TZ is saved and put back afterwards, followed by tzset, so later tests see the original zone.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(plat::local_time_iso(c.stamp), c.text) << c.tz;
    // back starts at 1, so a parse that left it untouched would be caught even in the stamp-0
    // case.
    uint32_t back = 1;
    EXPECT_TRUE(plat::parse_iso_time(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.stamp) << c.text;
  }
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(FileSafety, PlaceFileMakesFoldersAndNeverFollowsALink) {
  const std::string out = path("out");
  put(path("outside"), "keep");
  // The out folder does not exist yet, so this first place_file fails. After make_folders creates
  // out, place_file makes a/b itself.
  EXPECT_EQ(plat::place_file(out, "a/b/c.txt", "abc", 1700000000, false), plat::Placed::failed);  // no folder
  ASSERT_TRUE(plat::make_folders(out + "/x/y"));
  EXPECT_EQ(plat::place_file(out, "a/b/c.txt", "abc", 1700000000, false), plat::Placed::written);
  EXPECT_EQ(get(out + "/a/b/c.txt"), "abc");
  uint32_t t = 0;
  // The modification time is set to the stamp given.
  ASSERT_TRUE(plat::file_mtime((out + "/a/b/c.txt").c_str(), &t));
  EXPECT_EQ(t, 1700000000u);
  // An existing file is in_the_way unless the last argument allows replacing it. A folder at the
  // name is in_the_way even then.
  EXPECT_EQ(plat::place_file(out, "a/b/c.txt", "new", 1, false), plat::Placed::in_the_way);
  EXPECT_EQ(get(out + "/a/b/c.txt"), "abc");
  EXPECT_EQ(plat::place_file(out, "a/b/c.txt", "new", 1, true), plat::Placed::written);
  EXPECT_EQ(get(out + "/a/b/c.txt"), "new");
  EXPECT_EQ(plat::place_file(out, "a/b", "x", 1, true), plat::Placed::in_the_way);  // a folder stands there
  // A name that climbs out of the folder is refused as bad_name.
  EXPECT_EQ(plat::place_file(out, "../escape", "x", 1, true), plat::Placed::bad_name);
  // A folder that is a link out, and a file that is one.
  ASSERT_EQ(::symlink(dir_.c_str(), (out + "/up").c_str()), 0);
  // "up" links back to the test directory, so writing through it is refused as link_on_the_way.
  EXPECT_EQ(plat::place_file(out, "up/outside", "x", 1, true), plat::Placed::link_on_the_way);
  ASSERT_EQ(::symlink("../outside", (out + "/f").c_str()), 0);
  EXPECT_EQ(plat::place_file(out, "f", "x", 1, false), plat::Placed::in_the_way);
  // "f" is itself a link to outside. Replacing it writes a regular file at that name, and outside
  // keeps "keep".
  EXPECT_EQ(plat::place_file(out, "f", "x", 1, true), plat::Placed::written);
  EXPECT_EQ(get(path("outside")), "keep");
  EXPECT_EQ(get(out + "/f"), "x");
  // No file of the writing is left beside.
  EXPECT_TRUE(plat::dir_search((out + "/a/b/.*").c_str()).empty());
  EXPECT_TRUE(plat::dir_search((out + "/.*").c_str()).empty());
  // True when an existing component is a link out, even if later components do not exist. False
  // for plain paths, paths not yet there, and a single name.
  EXPECT_TRUE(plat::leaves_folder(out.c_str(), "up/outside"));
  EXPECT_TRUE(plat::leaves_folder(out.c_str(), "up/new/deeper/x"));
  EXPECT_FALSE(plat::leaves_folder(out.c_str(), "a/b/c.txt"));
  EXPECT_FALSE(plat::leaves_folder(out.c_str(), "not/yet/there"));
  EXPECT_FALSE(plat::leaves_folder(out.c_str(), "top"));
}

}  // namespace
