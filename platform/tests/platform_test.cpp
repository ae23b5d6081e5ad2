// Text and byte mode reading, line pieces, repositioning, output streams.
#include "platform/platform.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

// Paths sit directly in gtest's temp directory under fixed tags, so each case overwrites its own
// file from a previous run.
std::string temp_path(const char* tag) {
  return std::string(::testing::TempDir()) + "plat_" + tag;
}

void put_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// read_line is given piece + 1 bytes and returns at most piece of them, as the random test below
// asserts. A return of 0 ends the loop, so an empty file gives no lines.
std::vector<std::string> lines_of(const std::string& path, plat::Mode mode, size_t piece) {
  plat::InStream in;
  EXPECT_TRUE(in.open(path.c_str(), mode, 7));  // tiny buffer: lines cross refills
  std::vector<std::string> out;
  std::vector<char> buf(piece + 1);
  for (size_t n; (n = in.read_line(buf.data(), buf.size())) > 0;) out.emplace_back(buf.data(), n);
  return out;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  plat::Mode mode;
  size_t piece;
  std::vector<std::string> lines;
};

TEST(InStream, LinesInTextAndByteMode) {
  // Text mode turns CR LF into LF, keeps a lone CR, and stops at 0x1A. Byte mode passes every byte
  // through, NUL and 0x1A included.
  const std::vector<ReadCase> cases = {
      {"crlf_text", "a\r\nb\r\n", plat::Mode::text, 511, {"a\n", "b\n"}},
      {"crlf_bytes", "a\r\nb\r\n", plat::Mode::bytes, 511, {"a\r\n", "b\r\n"}},
      {"lone_cr", "a\rb\n", plat::Mode::text, 511, {"a\rb\n"}},
      {"cr_at_end", "a\r", plat::Mode::text, 511, {"a\r"}},
      {"ctrl_z_ends_text", "a\nb\x1A" "c\n", plat::Mode::text, 511, {"a\n", "b"}},
      {"ctrl_z_kept_bytes", "a\x1A\n", plat::Mode::bytes, 511, {std::string("a\x1A\n")}},
      {"no_last_newline", "a\nlast", plat::Mode::text, 511, {"a\n", "last"}},
      {"pieces", "abcdefgh\n", plat::Mode::bytes, 3, {"abc", "def", "gh\n"}},
      {"crlf_pair_fits_last_slot", "ab\r\n", plat::Mode::text, 3, {"ab\n"}},
      {"nul_kept", std::string("a\0b\n", 4), plat::Mode::bytes, 511, {std::string("a\0b\n", 4)}},
      {"empty", "", plat::Mode::text, 511, {}},
  };
  for (const auto& c : cases) {
    std::string path = temp_path(c.name);
    put_file(path, c.bytes);
    EXPECT_EQ(lines_of(path, c.mode, c.piece), c.lines) << c.name;
  }
}

TEST(InStream, TellAndSeekInByteMode) {
  std::string path = temp_path("seek");
  put_file(path, "one\ntwo\nthree\n");
  plat::InStream in;
  ASSERT_TRUE(in.open(path.c_str(), plat::Mode::bytes, 4));
  char buf[64];
  in.read_line(buf, sizeof buf);
  int64_t at_two = in.tell();
  // After "one\n" the position is 4, the offset where "two" starts.
  EXPECT_EQ(at_two, 4);
  in.read_line(buf, sizeof buf);
  in.read_line(buf, sizeof buf);
  EXPECT_EQ(in.read_line(buf, sizeof buf), 0u);
  EXPECT_TRUE(in.at_end());
  ASSERT_TRUE(in.seek(at_two));
  EXPECT_FALSE(in.at_end());
  in.read_line(buf, sizeof buf);
  EXPECT_STREQ(buf, "two\n");
  // 0x7FFFFFFF is far past the 14-byte file. The seek succeeds, and the next read returns 0.
  ASSERT_TRUE(in.seek(0x7FFFFFFF));  // beyond the end: allowed, reads nothing
  EXPECT_EQ(in.read_line(buf, sizeof buf), 0u);
}

TEST(Files, DirectoryIsNotAFile) {
  plat::InStream in;
  EXPECT_FALSE(in.open(::testing::TempDir().c_str(), plat::Mode::text, 64));
  EXPECT_LT(plat::file_open(::testing::TempDir().c_str(), plat::Access::read), 0);
  plat::OutStream out;
  EXPECT_FALSE(out.open(::testing::TempDir().c_str(), plat::OutStream::How::truncate, 64));
}

TEST(Files, SameFileByIdentityNotSpelling) {
  const std::string dir = ::testing::TempDir();
  const std::string a = temp_path("same_a"), b = temp_path("same_b"), link = temp_path("same_link");
  put_file(a, "x");
  put_file(b, "x");
  std::remove(link.c_str());
  // ln makes a hard link, a second name for the same file. The case after a,a respells a's path
  // with "/./" inserted after the directory.
  ASSERT_EQ(std::system(("ln " + a + " " + link).c_str()), 0);
  struct Case {
    std::string p, q;
    bool same;
  };
  const Case cases[] = {
      {a, a, true},
      {a, dir + "/./" + a.substr(dir.size()), true},
      {a, link, true},  // a second name of the same file
      {a, b, false},    // equal contents are not the same file
      {a, temp_path("same_missing"), false},
      {temp_path("same_missing"), temp_path("same_missing"), false},
      {"/dev/null", "/dev/null", false},  // not a regular file: emptying it loses nothing
  };
  // /dev/null is not a regular file, so even the same path on both sides is expected to give
  // false.
  for (const auto& c : cases) EXPECT_EQ(plat::same_file(c.p.c_str(), c.q.c_str()), c.same) << c.p << " " << c.q;
  std::remove(link.c_str());
}

TEST(Files, ReadOnlyByOwnerBit) {
  std::string path = temp_path("ro");
  put_file(path, "x");
  EXPECT_FALSE(plat::is_read_only(path.c_str()));
  // chmod a-w clears every write bit. u+w afterwards lets a later run rewrite the file.
  ASSERT_EQ(std::system(("chmod a-w " + path).c_str()), 0);
  EXPECT_TRUE(plat::is_read_only(path.c_str()));
  std::system(("chmod u+w " + path).c_str());
}

TEST(OutStream, WritesAndReportsFaults) {
  std::string path = temp_path("out");
  {
    plat::OutStream out;
    // A 4-byte buffer, so "hello\n" already passes through a write before close.
    ASSERT_TRUE(out.open(path.c_str(), plat::OutStream::How::truncate, 4));
    out.put("hello\n");
    out.put('x');
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(lines_of(path, plat::Mode::bytes, 511), (std::vector<std::string>{"hello\n", "x"}));
  // write_countdown 1 fails the next write. "ab" fits the 4-byte buffer, so the failure can only
  // surface at close, which must return false.
  plat::faults().write_countdown = 1;
  plat::OutStream out;
  ASSERT_TRUE(out.open(path.c_str(), plat::OutStream::How::truncate, 4));
  out.put("ab");
  EXPECT_FALSE(out.close());
  plat::reset_faults();
}

TEST(InStream, FailedReadOrSeekIsNoEnd) {
  std::string path = temp_path("fail");
  put_file(path, "one\ntwo\n");
  char buf[64];
  {
    plat::InStream in;
    ASSERT_TRUE(in.open(path.c_str(), plat::Mode::bytes, 64));
    // Only this one read is made to fail. The stream then reports both at_end and failed, and
    // stays failed: the seek is refused and reads give nothing, even after the reset.
    plat::faults().read_countdown = 1;  // this one read alone
    EXPECT_EQ(in.read_line(buf, sizeof buf), 0u);
    plat::reset_faults();
    EXPECT_TRUE(in.at_end());
    EXPECT_TRUE(in.failed());
    EXPECT_FALSE(in.seek(0));  // the failure stays: no second look at the file
    EXPECT_EQ(in.read_line(buf, sizeof buf), 0u);
  }
  {
    plat::InStream in;
    ASSERT_TRUE(in.open(path.c_str(), plat::Mode::bytes, 64));
    EXPECT_GT(in.read_line(buf, sizeof buf), 0u);
    // A failed seek likewise marks the stream failed.
    plat::faults().seek_countdown = 1;
    EXPECT_FALSE(in.seek(0));
    plat::reset_faults();
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.read_line(buf, sizeof buf), 0u);
  }
  {
    plat::InStream in;  // a plain end is no failure
    ASSERT_TRUE(in.open(path.c_str(), plat::Mode::bytes, 64));
    while (in.read_line(buf, sizeof buf) > 0) {
    }
    EXPECT_FALSE(in.failed());
  }
}

TEST(InStream, PositionsBeyondFourGiB) {
  std::string path = temp_path("big");
  // 5 GiB + 3 needs 64-bit offsets. seekp past the end leaves a hole, so the file takes little
  // disk space.
  const int64_t at = (int64_t{5} << 30) + 3;
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(at);  // a hole before: no disk space
    f << "far\naway\n";
    ASSERT_TRUE(f.good());
  }
  plat::InStream in;
  ASSERT_TRUE(in.open(path.c_str(), plat::Mode::bytes, 8));
  char buf[64];
  ASSERT_TRUE(in.seek(at));
  // "far\n" is 4 bytes, so tell gives at + 4.
  EXPECT_EQ(in.read_line(buf, sizeof buf), 4u);
  EXPECT_EQ(in.tell(), at + 4);
  ASSERT_TRUE(in.seek(at + 4));
  // The comma expression reads first and then hands buf to the comparison.
  EXPECT_STREQ((in.read_line(buf, sizeof buf), buf), "away\n");
  EXPECT_FALSE(in.failed());
  std::remove(path.c_str());
}

TEST(InStream, StoppedAtCtrlZBeforeTheEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t bufsize;
    bool early;
  };
  // True only when more bytes follow a 0x1A in the file; a final 0x1A is a normal end. The last
  // two cases put 0x1A at the end of a 3-byte buffer, with and without a byte after it in the
  // file.
  const Case cases[] = {
      {"none", "a\nb\n", 64, false},
      {"last_byte", "a\n\x1A", 64, false},
      {"only_byte", "\x1A", 64, false},
      {"inside", "a\n\x1A" "b\n", 64, true},
      {"two_at_the_end", "a\x1A\x1A", 64, true},
      {"last_in_buffer_more_in_file", "ab\x1A" "c", 3, true},
      {"last_in_buffer_and_file", "ab\x1A", 3, false},
  };
  for (const Case& c : cases) {
    std::string path = temp_path(c.name);
    put_file(path, c.bytes);
    plat::InStream in;
    ASSERT_TRUE(in.open(path.c_str(), plat::Mode::text, c.bufsize));
    char buf[64];
    while (in.read_line(buf, sizeof buf) > 0) {
    }
    EXPECT_EQ(in.stopped_at_ctrl_z(), c.early) << c.name;
    plat::InStream bytes;  // a byte like any other when read as bytes
    ASSERT_TRUE(bytes.open(path.c_str(), plat::Mode::bytes, c.bufsize));
    while (bytes.read_line(buf, sizeof buf) > 0) {
    }
    EXPECT_FALSE(bytes.stopped_at_ctrl_z()) << c.name;
  }
}

TEST(InStream, KnowsARegularFile) {
  std::string path = temp_path("regular");
  put_file(path, "x");
  plat::InStream in;
  ASSERT_TRUE(in.open(path.c_str(), plat::Mode::bytes, 64));
  EXPECT_TRUE(in.is_regular());
  // The same InStream is reopened on /dev/null, which is not a regular file.
  ASSERT_TRUE(in.open("/dev/null", plat::Mode::bytes, 64));
  EXPECT_FALSE(in.is_regular());
}

// ---- Replacing a file --------------------------------------------------------

// Names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted, so comparisons with expected lists do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutStream, ReplaceTakesTheNameOnlyWhenComplete) {
  const std::string dir = plat_test::make_temp_dir("replace");
  const std::string dest = dir + "/dest";
  const std::vector<std::string> just_dest = {"dest"};
  enum class End { close, discard, destroy, write_fails };
  struct Case {
    const char* name;
    End end;
    std::string after;
  };
  const Case cases[] = {
      {"closed", End::close, "new text\n"},
      {"discarded", End::discard, "old text\n"},
      {"destroyed_unclosed", End::destroy, "old text\n"},
      {"write_fails", End::write_fails, "old text\n"},
  };
  for (const Case& c : cases) {
    put_file(dest, "old text\n");
    {
      plat::OutStream out;
      ASSERT_TRUE(out.open(dest.c_str(), plat::OutStream::How::replace, 4));
      // The 9 bytes below exceed the 4-byte buffer, so a write happens at once; with the countdown
      // set, that write fails.
      if (c.end == End::write_fails) plat::faults().write_countdown = 1;
      out.put("new text\n");  // more than the buffer: it goes to the new file at once
      EXPECT_EQ(plat_test::read_file(dest), "old text\n") << c.name;
      // While the stream is open, the folder holds dest plus the new file, and dest still has its
      // old text.
      EXPECT_EQ(names_in(dir).size(), 2u) << c.name;  // the new file beside it
      if (c.end == End::close || c.end == End::write_fails) {
        // close is expected to return true only in the close case, and false after the failed
        // write.
        EXPECT_EQ(out.close(), c.end == End::close) << c.name;
      }
      if (c.end == End::discard) out.discard();
      // Faults are reset inside the block, before out is destroyed.
      plat::reset_faults();
    }
    EXPECT_EQ(plat_test::read_file(dest), c.after) << c.name;
    // After every kind of end, only dest remains in the folder.
    EXPECT_EQ(names_in(dir), just_dest) << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST(OutStream, ReplaceFailsWhereTruncateWould) {
  const std::string dir = plat_test::make_temp_dir("replace_fail");
  const std::string missing_folder = dir + "/none/dest";
  plat::OutStream out;
  // A directory and a path under a missing folder are both refused, and nothing is left behind in
  // dir.
  EXPECT_FALSE(out.open(dir.c_str(), plat::OutStream::How::replace, 64));  // a directory
  EXPECT_FALSE(out.open(missing_folder.c_str(), plat::OutStream::How::replace, 64));
  EXPECT_TRUE(names_in(dir).empty());
  std::filesystem::remove_all(dir);
}

// A fatal signal while the new file is open removes it; the destination
// stays as it was.
TEST(OutStreamDeathTest, SignalRemovesTheNewFile) {
  const std::string dir = plat_test::make_temp_dir("replace_signal");
  const std::string dest = dir + "/dest";
  put_file(dest, "old text\n");
  // EXPECT_EXIT runs the block in a child process. flush puts the bytes into the new file before
  // SIGTERM, which must end the child.
  EXPECT_EXIT(
      {
        plat::OutStream out;
        if (!out.open(dest.c_str(), plat::OutStream::How::replace, 64)) std::exit(1);
        out.put("new text\n");
        out.flush();
        std::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(plat_test::read_file(dest), "old text\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"dest"});
  std::filesystem::remove_all(dir);
}

TEST(Break, InstallAndFault) {
  // In flag mode a SIGINT is recorded rather than fatal, and clear_break resets it.
  // fail_break_install then makes the next install fail.
  EXPECT_TRUE(plat::install_break(plat::BreakMode::flag));
  EXPECT_FALSE(plat::break_seen());
  std::raise(SIGINT);
  EXPECT_TRUE(plat::break_seen());
  plat::clear_break();
  plat::faults().fail_break_install = 1;
  EXPECT_FALSE(plat::install_break(plat::BreakMode::ignore));
  plat::reset_faults();
}

}  // namespace

namespace {

TEST(InStream, TextModeAgreesWithReferenceAcrossRefills) {
  unsigned seed = 20261212;
  // The fixed seed is printed, so a failing round can be reproduced.
  std::printf("seed %u\n", seed);
  srand(seed);
  const char alphabet[] = {'a', '\n', '\r', '\x1A', '\0', 'b'};
  std::string path = temp_path("random_text");
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    int len = rand() % 40;
    // Three times in four a byte is one of 'a', '\n' or '\r'. Otherwise it is drawn from all six,
    // adding 0x1A, NUL and 'b'.
    for (int i = 0; i < len; ++i) bytes += alphabet[rand() % (rand() % 4 == 0 ? 6 : 3)];
    put_file(path, bytes);
    // Buffers of 1 to 9 bytes and pieces of 1 to 6 bytes, so CR LF pairs and 0x1A land on every
    // refill edge.
    size_t bufsize = 1 + rand() % 9, piece = 1 + rand() % 6;
    plat::InStream in;
    ASSERT_TRUE(in.open(path.c_str(), plat::Mode::text, bufsize));
    std::string got;
    std::vector<char> buf(piece + 1);
    for (size_t n; (n = in.read_line(buf.data(), buf.size())) > 0;) {
      ASSERT_LE(n, piece);
      got.append(buf.data(), n);
    }
    // plat::text_of serves as the reference, and the pieces joined together must equal it.
    ASSERT_EQ(got, plat::text_of(bytes)) << "round " << round << " buffer " << bufsize << " piece " << piece;
  }
}

// In text mode a seek to an offset that tell() gave before a piece reads
// the same piece again, whatever the buffer's edges: a CR LF pair split
// by a refill, and a 0x1A end, which a seek back to it finds again.
TEST(InStream, TextModeSeeksBackToTheOffsetsItGave) {
  unsigned seed = 20261213;
  std::printf("seed %u\n", seed);
  srand(seed);
  const char alphabet[] = {'a', '\n', '\r', '\x1A', 'b'};
  std::string path = temp_path("seek_text");
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    int len = rand() % 40;
    // One time in six a byte comes from all five characters; otherwise from the first three.
    for (int i = 0; i < len; ++i) bytes += alphabet[rand() % (rand() % 6 == 0 ? 5 : 3)];
    put_file(path, bytes);
    size_t bufsize = 1 + rand() % 9, piece = 1 + rand() % 6;
    plat::InStream in;
    ASSERT_TRUE(in.open(path.c_str(), plat::Mode::text, bufsize));
    std::vector<std::pair<int64_t, std::string>> pieces;  // offset before each read, what it gave
    std::vector<char> buf(piece + 1);
    for (;;) {
      // tell is taken before every read, including the final empty one, so the end offset is
      // recorded too.
      int64_t at = in.tell();
      size_t n = in.read_line(buf.data(), buf.size());
      pieces.push_back({at, std::string(buf.data(), n)});
      if (n == 0) break;
    }
    for (int k = 0; k < 6; ++k) {
      // Six recorded offsets are picked at random, and each seek must give back exactly the piece
      // first read there.
      const auto& p = pieces[static_cast<size_t>(rand()) % pieces.size()];
      ASSERT_TRUE(in.seek(p.first));
      size_t n = in.read_line(buf.data(), buf.size());
      ASSERT_EQ(std::string(buf.data(), n), p.second) << "round " << round << " at " << p.first;
    }
    std::string whole;
    for (const auto& p : pieces) whole += p.second;
    ASSERT_EQ(whole, plat::text_of(bytes)) << "round " << round;
  }
}

}  // namespace

namespace {

TEST(FileView, CoherentWithTransfersAndGrowsWithTheFile) {
  std::string path = temp_path("view");
  put_file(path, std::string(1024, 'a'));
  int fd = plat::file_open(path.c_str(), plat::Access::read_write);
  ASSERT_GE(fd, 0);
  plat::FileView view;
  // A 2 GiB view over a 1 KiB file, so there is room for the file to grow inside it.
  ASSERT_TRUE(plat::view_open(&view, fd, size_t{1} << 31, true));
  char buf[4] = {};
  ASSERT_EQ(plat::view_write(view, "bcd", 3, 10), 3);
  ASSERT_EQ(plat::file_pread(fd, buf, 3, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "bcd");
  // Bytes appended by a transfer can be read through the view made before.
  ASSERT_EQ(plat::file_pwrite(fd, "xyz", 3, 2048), 3);
  ASSERT_EQ(plat::view_read(view, buf, 3, 2048), 3);
  EXPECT_EQ(std::string(buf, 3), "xyz");
  // write_countdown makes view_write fail as well.
  plat::faults().write_countdown = 1;
  EXPECT_EQ(plat::view_write(view, "q", 1, 0), -1);
  plat::reset_faults();
  plat::view_close(&view);
  EXPECT_EQ(view.base, nullptr);
  plat::file_close(fd);
}

// The kB of this process's resident set that are pages of mapped files;
// -1 where the system does not tell.
long resident_file_kb() {
  // Reads /proc/self/status word by word and takes the number after "RssFile:", in kB. kb stays -1
  // when that line is absent.
  std::ifstream status("/proc/self/status");
  std::string word;
  long kb = -1;
  while (status >> word)
    if (word == "RssFile:") status >> kb;
  return kb;
}

// A view that moves more than it keeps resident lets its pages go, and
// loses nothing by it: bytes written through it before and after read back
// through the view and by transfers alike.
TEST(FileView, LetsItsPagesGoAndLosesNothing) {
  // Three times kViewResident plus 12345 bytes, so the last 4096-byte block is partial and n is
  // cut to what is left.
  const size_t total = 3 * plat::kViewResident + 12345;
  std::string path = temp_path("view_pages");
  put_file(path, std::string(total, '.'));
  int fd = plat::file_open(path.c_str(), plat::Access::read_write);
  ASSERT_GE(fd, 0);
  plat::FileView view;
  ASSERT_TRUE(plat::view_open(&view, fd, size_t{1} << 31, true));
  const long before = resident_file_kb();
  std::string block(4096, ' ');
  for (size_t at = 0; at < total; at += block.size()) {
    const size_t n = std::min(block.size(), total - at);
    // Each block is filled with a letter picked by its index: block 0 gets 'A', block 25 'Z',
    // block 26 'A' again.
    std::fill(block.begin(), block.end(), static_cast<char>('A' + at / block.size() % 26));
    ASSERT_EQ(plat::view_write(view, block.data(), n, static_cast<int64_t>(at)), static_cast<int64_t>(n));
  }
  if (before >= 0) {
    // The growth must stay under 2 * kViewResident expressed in kB. The check is skipped when the
    // system did not report.
    EXPECT_LT(resident_file_kb() - before, static_cast<long>(2 * plat::kViewResident / 1024))
        << "the pages written stayed resident";
  }
  char got[4096];
  for (size_t at = 0; at < total; at += sizeof got) {
    const size_t n = std::min(sizeof got, total - at);
    const std::string want(n, static_cast<char>('A' + at / sizeof got % 26));
    ASSERT_EQ(plat::view_read(view, got, n, static_cast<int64_t>(at)), static_cast<int64_t>(n));
    ASSERT_EQ(std::string(got, n), want) << "through the view at " << at;
    // Each block is checked both through the view and by a plain pread at the same offset.
    ASSERT_EQ(plat::file_pread(fd, got, n, static_cast<int64_t>(at)), static_cast<int64_t>(n));
    ASSERT_EQ(std::string(got, n), want) << "by a transfer at " << at;
  }
  plat::view_close(&view);
  plat::file_close(fd);
  plat::remove_file(path.c_str());
}

TEST(FileView, ReadOnlyViewRefusesWrites) {
  std::string path = temp_path("view_ro");
  put_file(path, std::string(512, 'a'));
  int fd = plat::file_open(path.c_str(), plat::Access::read);
  ASSERT_GE(fd, 0);
  plat::FileView view;
  ASSERT_TRUE(plat::view_open(&view, fd, 4096, false));
  char c = 0;
  EXPECT_EQ(plat::view_read(view, &c, 1, 5), 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(plat::view_write(view, "b", 1, 5), -1);
  // Offset 4096 is the first byte past this 4096-byte view.
  EXPECT_EQ(plat::view_read(view, &c, 1, 4096), -1);  // outside the view
  plat::view_close(&view);
  plat::file_close(fd);
}

}  // namespace
