// rebin_test.cpp - the resizer, run as a program on small Item Files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"
#include "rebin/rebin.h"
#include "rebin/rebin_parts.h"
#include "rebin/tests/fixtures.h"

using Result = plat_test::Run;
using plat_test::RunOptions;
using rebin_test::Items;

namespace {

// Unlike the chains test helper, this one adds no timeout and no stdin setting unless the caller
// passes them.
Result rebin(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return plat_test::run_program(plat_test::bin_dir() + "/rebin", args, opts);
}

// `count` items of exactly `size` bytes each as the report counts them
// (name + 4 + data); names are "n" followed by digits, `digits` wide.
Items items_of(int count, int size, int digits) {
  Items items;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%0*d", digits, i);
    // Data length is size minus 4 length bytes minus the name's 1 + digits characters. For size 50
    // and digits 3, "n000" takes 4 bytes, leaving 42 bytes of data.
    items.push_back({name, rebin_test::pattern(static_cast<size_t>(size - 4 - 1 - digits), i)});
  }
  return items;
}

// The exact usage text expected on stdout.
const char* const kUsage =
    "REBIN - Item File Resizing Utility - Version 2.4\n\n"
    "Usage : rebin [-e pathname] [-m xx] [-r [-i]] filename\n\n"
    "-e pathname    Define a Path Name in Environment to be used\n"
    "               when opening the Item File.\n\n"
    "-m xx          Use Modulo (xx) for new file.\n"
    "                (will also report new items per group\n"
    "                 statistics unless '-r' used)\n\n"
    "-r             Resize file. Without this option, REBIN\n"
    "               will just report statistics.\n\n"
    "-i             List Item ID's while copying.\n\n"
    "filename       The Item File to be used.\n";

class RebinTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = plat_test::make_temp_dir("rebin"); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(RebinTest, NoArgumentsPrintsUsage) {
  Result r = rebin({});
  EXPECT_EQ(r.status, 0);
  // Usage goes to stdout with status 0, not to stderr.
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

// The report's figures for files of known contents.
TEST_F(RebinTest, ReportFigures) {
  struct Case {
    const char* what;
    int modulo, separation;
    Items items;
    std::string totals;  // from the byte count on
  };
  // Each group here starts as one block of 500 usable bytes. The percentages are cut, not rounded:
  // 5000 / 5500 = 90.9 prints 90, 4400 / 4500 = 97.7 prints 97, and 4000 / 4500 = 88.8 prints 88.
  const std::vector<Case> cases = {
      {"empty 47 x 1", 47, 1, {},
       "0 Bytes in 0 Items = 0 Bytes/Item Avg.\n"
       "500 Bytes per Block and 47 Blocks = 23500 Bytes for Data.\n"
       "0 Bytes Used out of 23500 Bytes Available = 0% Utilization.\n"
       "Recommended Modulo: 1.\n"},
      {"100 x 50 bytes", 1, 1, items_of(100, 50, 3),
       "5000 Bytes in 100 Items = 50 Bytes/Item Avg.\n"
       "500 Bytes per Block and 11 Blocks = 5500 Bytes for Data.\n"
       "5000 Bytes Used out of 5500 Bytes Available = 90% Utilization.\n"
       "Recommended Modulo: 13.\n"},
      {"90 x 50 bytes, made odd", 1, 1, items_of(90, 50, 3),
       "4500 Bytes in 90 Items = 50 Bytes/Item Avg.\n"
       "500 Bytes per Block and 10 Blocks = 5000 Bytes for Data.\n"
       "4500 Bytes Used out of 5000 Bytes Available = 90% Utilization.\n"
       "Recommended Modulo: 13.\n"},
      {"11 items of 400 bytes: one group each", 1, 1, items_of(11, 400, 2),
       "4400 Bytes in 11 Items = 400 Bytes/Item Avg.\n"
       "500 Bytes per Block and 9 Blocks = 4500 Bytes for Data.\n"
       "4400 Bytes Used out of 4500 Bytes Available = 97% Utilization.\n"
       "Recommended Modulo: 11.\n"},
      {"10 x 400, made odd", 1, 1, items_of(10, 400, 2),
       "4000 Bytes in 10 Items = 400 Bytes/Item Avg.\n"
       "500 Bytes per Block and 9 Blocks = 4500 Bytes for Data.\n"
       "4000 Bytes Used out of 4500 Bytes Available = 88% Utilization.\n"
       "Recommended Modulo: 11.\n"},
      {"25 x 400, not a multiple of 5", 3, 1, items_of(25, 400, 2),
       "10000 Bytes in 25 Items = 400 Bytes/Item Avg.\n"
       "500 Bytes per Block and 22 Blocks = 11000 Bytes for Data.\n"
       "10000 Bytes Used out of 11000 Bytes Available = 90% Utilization.\n"
       "Recommended Modulo: 27.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = path("f.dat");
    rebin_test::make_item_file(f, c.modulo, c.separation, c.items);
    Result r = rebin({f});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    char head[512];
    // Built separately from the totals so that each case's text holds only what varies with the
    // contents.
    std::snprintf(head, sizeof head, "\nREBIN V2.4 : %s  Mod/Sep=%d/%d\n", f.c_str(), c.modulo,
                  c.separation);
    EXPECT_EQ(r.out, head + c.totals);
  }
}

// The same (bytes, items) pairs as the report cases, checked straight against the function. 32767
// is the largest value of the int16_t Modulo that make_item_file stores in the header.
TEST_F(RebinTest, RecommendedModuloRule) {
  EXPECT_EQ(rebin_recommend(0, 0), 1);
  EXPECT_EQ(rebin_recommend(5000, 100), 13);
  EXPECT_EQ(rebin_recommend(4500, 90), 13);
  EXPECT_EQ(rebin_recommend(4400, 11), 11);
  EXPECT_EQ(rebin_recommend(4000, 10), 11);
  EXPECT_EQ(rebin_recommend(10000, 25), 27);
  EXPECT_EQ(rebin_recommend(300 * 40, 40), 41);
  // Beyond what a header holds: the largest Modulo, never a wrapped one.
  EXPECT_EQ(rebin_recommend(2000LL * 100000, 100000), 32767);
  EXPECT_EQ(rebin_recommend(50LL * 1000000, 1000000), 32767);
}

// The cases show the rule. The text after the last dot of the last path part, whether '/' or '\\'
// separates the parts, becomes "$$$". A name with no such dot gets ".$$$" appended, and a leading
// dot does not count as a dot. A '$' is refused in that extension, or in the whole last part when
// there is none, but allowed elsewhere.
TEST_F(RebinTest, ScratchNameRule) {
  struct Case {
    const char* path;
    const char* scratch;  // nullptr: refused
  } cases[] = {
      {"/w/proj.dat", "/w/proj.$$$"},
      {"/w/proj", "/w/proj.$$$"},
      {"/w/a.b/proj", "/w/a.b/proj.$$$"},
      {"/w/proj.tar.gz", "/w/proj.tar.$$$"},
      {"D:\\WORK\\PROJ.DAT", "D:\\WORK\\PROJ.$$$"},
      {".hidden", ".hidden.$$$"},  // the first character is never examined
      {"/w$/proj.dat", "/w$/proj.$$$"},
      {"/w/proj.$$$", nullptr},
      {"/w/proj.d$t", nullptr},
      {"/w/pr$j", nullptr},
      {"/w/pr$j.dat", "/w/pr$j.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string s;
    // ok must be true exactly when the case expects a scratch name.
    bool ok = rebin_scratch_name(c.path, &s);
    EXPECT_EQ(ok, c.scratch != nullptr);
    if (ok && c.scratch) {
      EXPECT_EQ(s, c.scratch);
    }
  }
}

// Two items of 300 bytes in group 3 of Modulo 5: "C" (67) and "H" (72).
Items map_items() {
  // 295 data bytes + 1 name byte + 4 length bytes = 300 each. 67 and 72 both leave 2 mod 5, and
  // the map numbers groups from 1.
  return {{"C", rebin_test::pattern(295, 1)}, {"H", rebin_test::pattern(295, 2)}};
}

// Every empty group shows size 1, and group 3 shows 600 + 1 = 601, which is 1 whole 500-byte block
// and 101 bytes. Five groups plus that overflow block give the 6 blocks. With a map, no
// Recommended Modulo line follows.
const char* const kMap5 =
    "Items per Group Map based on Modulo 5:\n"
    " Grp      Size   Blk/Byt Count\n"
    "   1         1     0/1     0  \n"
    "   2         1     0/1     0  \n"
    "   3       601     1/101   2  >>\n"
    "   4         1     0/1     0  \n"
    "   5         1     0/1     0  \n"
    "600 Bytes in 2 Items = 300 Bytes/Item Avg.\n"
    "500 Bytes per Block and 6 Blocks = 3000 Bytes for Data.\n"
    "600 Bytes Used out of 3000 Bytes Available = 20% Utilization.\n";

// The file's own Modulo 7 gives 7 blocks, or 3500 bytes; 600 / 3500 = 17.1 prints 17.
const char* const kNoMap =
    "600 Bytes in 2 Items = 300 Bytes/Item Avg.\n"
    "500 Bytes per Block and 7 Blocks = 3500 Bytes for Data.\n"
    "600 Bytes Used out of 3500 Bytes Available = 17% Utilization.\n"
    "Recommended Modulo: 3.\n";

// Options and their quirks, on one small file.
TEST_F(RebinTest, CommandLineCases) {
  std::string f = path("f.dat");
  rebin_test::make_item_file(f, 7, 1, map_items());
  std::string head = "\nREBIN V2.4 : " + f + "  Mod/Sep=7/1\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the head line
    std::string err;
  };
  // The cases show how options are read. Options may come before or after the name, and '/' works
  // like '-'. Letters are matched in either case, and an unknown letter is echoed in lower case.
  // "65541" is taken modulo 65536 and becomes 5. Zero, negative, non-numeric or missing values
  // drop -m silently, and a later -m replaces an earlier one. 16384 and 20000 get a warning. The
  // first name is used; extras are warned about. Every case still exits 0.
  const std::vector<Case> cases = {
      {{f}, kNoMap, ""},
      {{"-m", "5", f}, kMap5, ""},
      {{"-m5", f}, kMap5, ""},
      {{"-M", "5", f}, kMap5, ""},
      {{"/m5", f}, kMap5, ""},
      {{f, "-m", "5"}, kMap5, ""},
      {{"-m", " \t+5", f}, kMap5, ""},
      {{"-m", "65541", f}, kMap5, ""},  // 16-bit, as the old atoi
      {{"-m", "0", f}, kNoMap, ""},
      {{"-m", "abc", f}, kNoMap, ""},
      {{"-m", "-5", f}, kNoMap, ""},
      {{"-m", "5", "-m", "0", f}, kNoMap, ""},
      {{f, "-m"}, kNoMap, ""},
      {{"-m", "20000", f}, kNoMap, "Invalid Modulo (20000) - Ignored!\n"},
      {{"-m", "16384", f}, kNoMap, "Invalid Modulo (16384) - Ignored!\n"},
      {{"-x", f}, kNoMap, "Invalid Argument 'x' ... Ignored!\n"},
      {{"-X", f}, kNoMap, "Invalid Argument 'x' ... Ignored!\n"},
      {{"/q", f, "-1"}, kNoMap,
       "Invalid Argument 'q' ... Ignored!\nInvalid Argument '1' ... Ignored!\n"},
      {{f, "other", "more"}, kNoMap,
       "Extra Filename 'other' ... Ignored!\nExtra Filename 'more' ... Ignored!\n"},
      {{"-i", f}, kNoMap, ""},
      {{"-efoo", f}, kNoMap, ""},
      {{f, "-e"}, kNoMap, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    // The trace shows the argument list of the failing case.
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = rebin(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Runs that end with exit code 1 before any report.
TEST_F(RebinTest, RefusedFiles) {
  rebin_test::make_item_file(path("f.d$t"), 3, 1, {});
  rebin_test::make_item_file(path("f.$$$"), 3, 1, {});
  rebin_test::make_item_file(path("f$x"), 3, 1, {});
  rebin_test::make_item_file(path("g.dat"), 3, 1, {});
  rebin_test::make_item_file(path("g.$$$"), 3, 1, {});
  plat_test::write_file(path("plain.dat"), std::string(1024, '\0'));
  plat_test::write_file(path("odd.dat"), std::string(700, '\0'));
  mkdir(path("sub.dat").c_str(), 0755);
  const std::string dollar = "File extension may not contain a '$' - Please rename first!\n";
  const std::string unable = "Unable to open the Data File!\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case exits 1 with nothing on stdout. A '$' in the name is refused before any open. A
  // missing name, a 700-byte file (no multiple of 512) and a directory all fail to open. A zeroed
  // 1024-byte file opens but reads Modulo 0. An existing scratch file stops -r before copying.
  const std::vector<Case> cases = {
      {{path("f.d$t")}, dollar},
      {{"-r", path("f.d$t")}, dollar},
      {{path("f.$$$")}, dollar},
      {{path("f$x")}, dollar},
      {{path("missing.dat")}, unable},
      {{"-r"}, unable},
      {{"-m", "5"}, unable},
      {{path("odd.dat")}, unable},
      {{path("sub.dat")}, unable},
      {{path("plain.dat")}, "'" + path("plain.dat") + "' is not an Item File (Modulo 0)!\n"},
      {{"-r", path("g.dat")},
       "There is already a file with the same name (" + path("g.$$$") + ")\n"
       "as the scratch file used during resizing.  Please rename\n"
       "it before continuing with REBIN.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    Result r = rebin(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The existing scratch file is left alone, and so is the source.
  EXPECT_EQ(rebin_test::read_item_file(path("g.dat")).modulo, 3);
  EXPECT_TRUE(plat_test::file_exists(path("g.$$$")));
}

TEST_F(RebinTest, BareNameIsFoundInTheCurrentDirectoryAndThroughMinusE) {
  mkdir(path("data").c_str(), 0755);
  mkdir(path("elsewhere").c_str(), 0755);
  rebin_test::make_item_file(path("data/p.dat"), 5, 1, {});
  RunOptions here;
  here.cwd = path("data");
  // A relative name is shown resolved to the full path of the file found in the working directory.
  Result r = rebin({"p.dat"}, here);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("/data/p.dat  Mod/Sep=5/1\n"), std::string::npos) << r.out;

  RunOptions away;
  away.cwd = path("elsewhere");
  away.env = {"ITEMDIRS=/nonexistent;" + path("data")};
  // Setting ITEMDIRS alone is not enough; the search path is used only when -e names the variable.
  // The three forms below show the name matched in any case, attached or separate, before or after
  // the file.
  EXPECT_EQ(rebin({"p.dat"}, away).status, 1);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-e", "itemdirs", "p.dat"}, {"-eITEMDIRS", "p.dat"}, {"p.dat", "-E", "ItemDirs"}}) {
    r = rebin(args, away);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(path("data/p.dat") + "  Mod/Sep=5/1\n"), std::string::npos) << r.out;
  }
  // A resize through the search works on the file where it was found.
  r = rebin({"-e", "ITEMDIRS", "-r", "p.dat"}, away);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(rebin_test::read_item_file(path("data/p.dat")).modulo, 1);
  EXPECT_FALSE(plat_test::file_exists(path("elsewhere/p.dat")));
}

TEST_F(RebinTest, SeparationAboveOneShowsUselessBlocksUntilResized) {
  std::string f = path("sep.dat");
  // With Separation 3, each group is pre-chained to three blocks while two 300-byte items fill
  // only part of group 3. The report calls the other blocks useless.
  rebin_test::make_item_file(f, 5, 3, map_items());
  Result r = rebin({f});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("*** FILE CONTAINS USELESS BLOCKS *** PLEASE RESIZE ***\n"
                       "600 Bytes in 2 Items"),
            std::string::npos)
      << r.out;
  // With -r the line is not printed; the same Modulo still rebuilds the file.
  r = rebin({"-m", "5", "-r", f});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("USELESS"), std::string::npos);
  EXPECT_EQ(r.out.find("Modulo"), std::string::npos) << "-m with -r prints no map and no Modulo";
  rebin_test::Contents c = rebin_test::read_item_file(f);
  EXPECT_EQ(c.modulo, 5);
  EXPECT_EQ(c.separation, 1);
  EXPECT_FALSE(c.useless);
  EXPECT_EQ(c.items.size(), 2u);
  r = rebin({f});
  EXPECT_EQ(r.out.find("USELESS"), std::string::npos);
}

TEST_F(RebinTest, ResizeWithListingPrintsEveryStep) {
  std::string f = path("f.dat");
  // Modulo 2: "A" (65) and "C" (67) hash to group 1, "B" (66) to group 0.
  rebin_test::make_item_file(f, 2, 1, {{"A", "a"}, {"B", "bb"}, {"C", ""}});
  Result r = rebin({"-r", "-i", f});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A is 1 + 4 + 1 = 6, B is 1 + 4 + 2 = 7 and C is 1 + 4 + 0 = 5, giving 18. 18 / 1000 = 1.8
  // prints 1%. The copy lists group 0 before group 1, each in stream order.
  EXPECT_EQ(r.out, "\nREBIN V2.4 : " + f + "  Mod/Sep=2/1\n"
                   "18 Bytes in 3 Items = 6 Bytes/Item Avg.\n"
                   "500 Bytes per Block and 2 Blocks = 1000 Bytes for Data.\n"
                   "18 Bytes Used out of 1000 Bytes Available = 1% Utilization.\n"
                   "New Modulo: 1.\n"
                   "\nBeginning Resize Operation ...\n"
                   "Creating Scratch File '" + path("f.$$$") + "'\n"
                   "Copying Items from Original file to Scratch file\n"
                   "B\nA\nC\n"
                   "3 Items Copied\n"
                   "\nSuccess! - Resizing of '" + f + "' is Complete.\n");
  rebin_test::Contents c = rebin_test::read_item_file(f);
  EXPECT_EQ(c.modulo, 1);
  EXPECT_EQ(c.separation, 1);
  EXPECT_FALSE(plat_test::file_exists(path("f.$$$")));
  // Copied in old group order, so the one new group holds B, A, C.
  std::string raw = plat_test::read_file(f);
  ASSERT_GE(raw.size(), 1024u);
  // Block 1 starts at byte 512, and its records start after a 12-byte block header. Each record is
  // the name with bit 7 set on its last byte, a 4-byte little-endian length, then the data. A
  // single 0 ends the stream: 7 + 6 + 5 + 1 = 19 bytes.
  EXPECT_EQ(raw.substr(512 + 12, 19), std::string("\xC2\x02\0\0\0bb\xC1\x01\0\0\0a\xC3\0\0\0\0\0", 19));
}

TEST_F(RebinTest, ResizeKeepsEveryItem) {
  Items items;
  for (int i = 0; i < 150; ++i) {
    // The number before the dot can repeat, but the ".i" suffix keeps all 150 names distinct.
    // Sizes (i * 37) % 1700 include 0.
    std::string name = "key/" + std::to_string(i * 7919 % 1000) + "." + std::to_string(i);
    size_t size = static_cast<size_t>((i * 37) % 1700);
    if (i == 75) size = 40000;  // pieces of 16384, 16384 and 7232
    if (i == 76) size = 16384;
    if (i == 77) size = 16385;
    items.push_back({name, rebin_test::pattern(size, i)});
  }
  std::string f = path("many.dat");
  rebin_test::make_item_file(f, 3, 2, items);
  rebin_test::Contents before = rebin_test::read_item_file(f);
  ASSERT_EQ(before.items.size(), items.size());
  // The three resizes run one after another on the same file, so each starts from the previous
  // result and must still match the original contents.
  for (const char* modulo : {"", "1", "101"}) {
    SCOPED_TRACE(modulo);
    std::vector<std::string> args = {"-r", f};
    if (*modulo) args = {"-r", "-m", modulo, f};
    Result r = rebin(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("150 Items Copied\n"), std::string::npos);
    rebin_test::Contents after = rebin_test::read_item_file(f);
    EXPECT_EQ(after.separation, 1);
    if (*modulo) {
      EXPECT_EQ(after.modulo, std::atoi(modulo));
    }
    EXPECT_FALSE(after.useless);
    // A records count equal to the item count shows that no name was written twice into the
    // stream.
    EXPECT_EQ(after.records, 150);
    EXPECT_TRUE(after.items == before.items);
  }
}

TEST_F(RebinTest, EmptyFileResizesToEmptyGroups) {
  std::string f = path("e.dat");
  rebin_test::make_item_file(f, 47, 1, {});
  Result r = rebin({"-r", "-m", "13", f});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("0 Items Copied\n"), std::string::npos);
  rebin_test::Contents c = rebin_test::read_item_file(f);
  EXPECT_EQ(c.modulo, 13);
  // 13 groups of one block each, plus header block 0.
  EXPECT_EQ(c.nblocks, 14);
  EXPECT_TRUE(c.items.empty());
}

// Patches the name byte of the second record of group 0 in a Modulo 1 file
// holding "A" (data "xyz") then "B" (data "pq").
std::string file_with_second_name(const std::string& f, uint8_t name_byte) {
  rebin_test::make_item_file(f, 1, 1, {{"A", "xyz"}, {"B", "pq"}});
  std::string raw = plat_test::read_file(f);
  // Block 1's data starts at 512 + 12. Then come "A" (1 byte), its length (4) and "xyz" (3), so
  // the offset lands on B's name byte.
  size_t at = 512 + 12 + 1 + 4 + 3;
  // 0xC2 is 'B' with bit 7 set; the check guards the offset against a layout change.
  EXPECT_EQ(static_cast<uint8_t>(raw[at]), 0xC2);
  raw[at] = static_cast<char>(name_byte);
  plat_test::write_file(f, raw);
  return raw;
}

TEST_F(RebinTest, DuplicateNameEndsUpOnceWithTheLastData) {
  std::string f = path("dup.dat");
  file_with_second_name(f, 0xC1);  // a second "A"
  Result r = rebin({"-r", "-i", f});
  EXPECT_EQ(r.status, 0);
  // Both records named A are listed and counted as copied, yet the result holds a single A with
  // the second record's data.
  EXPECT_NE(r.out.find("A\nA\n2 Items Copied\n"), std::string::npos) << r.out;
  rebin_test::Contents c = rebin_test::read_item_file(f);
  EXPECT_EQ(c.records, 1);
  EXPECT_EQ(c.items["A"], "pq");
}

// An item under the empty name cannot be created in the scratch file.
TEST_F(RebinTest, ItemNotCopiedAsksWhetherToGoOn) {
  struct Case {
    const char* input;
    bool go_on;
  } cases[] = {{"Y", true}, {"ab\nzy", true}, {"N", false}, {"x n", false}, {"", false}, {"q\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input '") + c.input + "'");
    std::string f = path("e.dat");
    // 0x80 is an end bit with no character bits: a record with an empty name.
    std::string raw = file_with_second_name(f, 0x80);
    Result report = rebin({f});
    // A counts 1 + 4 + 3 = 8 and the nameless record counts 0 + 4 + 2 = 6, giving 14, so the
    // end-marked byte alone adds nothing to the name length.
    EXPECT_NE(report.out.find("14 Bytes in 2 Items"), std::string::npos) << report.out;
    RunOptions o;
    o.input = c.input;
    Result r = rebin({"-r", f}, o);
    EXPECT_NE(r.out.find("Copying Items from Original file to Scratch file\n"
                         "Warning - Item '' not Copied!\n"
                         "1 Items Copied\n"),
              std::string::npos)
        << r.out;
    std::string question =
        "\nWarning - Item(s) were not copied.\n"
        "Continue the Resizing Operation ? (press 'Y' to Continue, 'N' to Abort)\n";
    // The scratch file is gone whether the resize went on or was abandoned.
    EXPECT_FALSE(plat_test::file_exists(path("e.$$$")));
    if (c.go_on) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, question);
      rebin_test::Contents after = rebin_test::read_item_file(f);
      EXPECT_EQ(after.items.size(), 1u);
      EXPECT_EQ(after.items["A"], "xyz");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, question + "\nOK - Resizing will NOT occur!\n");
      EXPECT_NE(r.out.find("1 Items Copied\n\nResizing Aborted!!! - Scratch File removed.\n"),
                std::string::npos);
      // Answering No leaves the source bytes exactly as they were before the run.
      EXPECT_EQ(plat_test::read_file(f), raw);
    }
  }
}

// A file from elsewhere may hold a name of 500 bytes or more, which this
// item layer refuses to create.  The report counts the whole name; the
// resize leaves the item behind and asks, instead of copying it under a
// cut-down name.
TEST_F(RebinTest, NameLongerThanTheItemBufferIsNotCopiedUnderAnotherName) {
  std::string f = path("long.dat");
  rebin_test::make_item_file(f, 1, 2, {});  // group 0: blocks 1 and 2, chained
  // 599 'a' bytes plus 0xE1, which is 'a' with bit 7 set, form a 600-character name. The stream's
  // first 500 bytes fill block 1, and the rest goes into block 2.
  std::string stream(599, 'a');
  stream += '\xE1';  // 600 characters, the last with bit 7 set
  stream += std::string("\x03\0\0\0xyz", 7);
  stream += std::string("\xC2\x02\0\0\0pq\0", 8);  // "B", then the end mark
  std::string raw = plat_test::read_file(f);
  raw.replace(512 + 12, 500, stream.substr(0, 500));
  raw.replace(1024 + 12, stream.size() - 500, stream.substr(500));
  plat_test::write_file(f, raw);

  Result r = rebin({f});
  EXPECT_EQ(r.status, 0);
  // 600 + 4 + 3 = 607 for the long name plus 1 + 4 + 2 = 7 for B gives 614, an average of 307.
  EXPECT_NE(r.out.find("614 Bytes in 2 Items = 307 Bytes/Item Avg.\n"), std::string::npos) << r.out;

  RunOptions o;
  o.input = "y";
  r = rebin({"-r", f}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The warning shows only the first 499 characters of the name. The item is left out rather than
  // created under that shorter name.
  EXPECT_NE(r.out.find("Warning - Item '" + std::string(499, 'a') + "' not Copied!\n1 Items Copied\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Continue the Resizing Operation ?"), std::string::npos);
  rebin_test::Contents c = rebin_test::read_item_file(f);
  EXPECT_EQ(c.records, 1);
  EXPECT_EQ(c.items["B"], "pq");
}

TEST_F(RebinTest, ScratchPathTakenByADirectory) {
  std::string f = path("f.dat");
  rebin_test::make_item_file(f, 3, 1, map_items());
  std::string raw = plat_test::read_file(f);
  // A directory at the scratch path makes creation fail after the "Creating" line has already
  // printed.
  mkdir(path("f.$$$").c_str(), 0755);
  Result r = rebin({"-r", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR!!! - The scratch file could not be created!\n"
                   "           Resizing Aborted!!!\n");
  EXPECT_NE(r.out.find("Creating Scratch File '" + path("f.$$$") + "'\n"), std::string::npos);
  EXPECT_EQ(plat_test::read_file(f), raw);
}

// The old system would not delete a read-only file; neither does rebin.
TEST_F(RebinTest, ReadOnlySourceIsNotReplaced) {
  std::string f = path("ro.dat");
  rebin_test::make_item_file(f, 3, 1, map_items());
  std::string raw = plat_test::read_file(f);
  chmod(f.c_str(), 0444);
  Result r = rebin({"-r", f});
  EXPECT_EQ(r.status, 1);
  // The copy finishes, and then replacing the source fails. Both files remain, the scratch file
  // holding every copied item.
  EXPECT_NE(r.out.find("2 Items Copied\n\nERROR!!! - '" + f + "' and/or '" + path("ro.$$$") +
                       "' may still exist!\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(plat_test::read_file(f), raw);
  EXPECT_EQ(rebin_test::read_item_file(path("ro.$$$")).items.size(), 2u);
}

TEST_F(RebinTest, DamagedStreamEndsWithTheFatalLines) {
  std::string f = path("bad.dat");
  rebin_test::make_item_file(f, 1, 1, {{"A", "xyz"}});
  std::string raw = plat_test::read_file(f);
  // Offset 512 + 12 + 1 + 3 is the top byte of A's little-endian length, so 0x80 makes the length
  // negative.
  raw[512 + 12 + 1 + 3] = '\x80';  // length field below 0
  plat_test::write_file(f, raw);
  for (const char* opt : {"-i", "-r"}) {
    Result r = rebin({opt, f});
    EXPECT_EQ(r.status, 1);
    // The fatal lines go to stdout, not stderr, for both options.
    EXPECT_NE(r.out.find("\n\nAttempt to Read Block Zero (0)\n"
                         "*FATAL* - Unable to Recover from this error!!\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(plat_test::read_file(f), raw);
    EXPECT_FALSE(plat_test::file_exists(path("bad.$$$")));
  }
}

TEST_F(RebinTest, AllocationTraceWithDiagfree) {
  std::string f = path("t.dat");
  rebin_test::make_item_file(f, 3, 1, map_items());
  RunOptions o;
  o.cwd = dir_;
  o.unset = {"DIAGFREE"};
  EXPECT_EQ(rebin({f}, o).status, 0);
  // Without DIAGFREE in the environment, no log is written to the working directory.
  EXPECT_FALSE(plat_test::file_exists(path("diagfree.log")));
  o.unset.clear();
  o.env = {"DIAGFREE="};
  Result r = rebin({f}, o);
  EXPECT_EQ(r.status, 0);
  std::string log = plat_test::read_file(path("diagfree.log"));
  std::string first = log.substr(0, log.find('\n'));
  // A defined but empty DIAGFREE turns logging on. The first line holds an 8-digit sequence
  // number, ALOC, a bracketed tag, the source file with a line number padded to at least 4
  // characters, and the size.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(00000001> ALOC: \[[^\]]+\] \{open_blk\.cpp:[0-9 ]{4,}\}: Aloc sz=[0-9]+)")))
      << first;
}

}  // namespace

namespace {

// What the copy's progress writes: on a terminal, one line drawn again in
// place as the percentage changes and wiped at the end (spaces over the
// longest line drawn, the cursor back at the start); elsewhere nothing.
TEST(CopyProgress, DrawnInPlaceAndWipedOnlyOnATerminal) {
  for (bool terminal : {true, false}) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
      // Total 250: a line is redrawn only when the percentage changes. For example 3 * 100 / 250 =
      // 1.2 draws at 1%, while 4 * 100 / 250 = 1.6 is still 1% and does not draw.
      CopyProgress p(f, terminal, 250);
      for (int64_t i = 0; i <= 250; ++i) p.step(i);
      p.erase_line();
      p.step(250);  // drawn again after a wipe (before other output)
    }               // and wiped when the copy ends
    std::rewind(f);
    std::string got;
    for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
    std::fclose(f);
    if (!terminal) {
      EXPECT_EQ(got, "");
      continue;
    }
    // "Copying item 250 of 250" is 23 characters, the longest line drawn, so the wipe writes 23
    // spaces between two carriage returns.
    const std::string last = "\rCopying item 250 of 250" + ("\r" + std::string(23, ' ') + "\r");
    // The trailing carriage return here is the start of the next draw, at item 3.
    EXPECT_EQ(got.substr(0, 23), "\rCopying item 0 of 250\r");
    EXPECT_NE(got.find("\rCopying item 3 of 250\r"), std::string::npos);  // 1 percent
    EXPECT_EQ(got.find("\rCopying item 4 of 250"), std::string::npos);    // still 1 percent
    ASSERT_GE(got.size(), 2 * last.size());
    // The file must end with two draw-and-wipe pairs: one from erase_line after 250, and one from
    // the redraw that is wiped when p is destroyed.
    EXPECT_EQ(got.substr(got.size() - 2 * last.size()), last + last);
  }
}

}  // namespace
