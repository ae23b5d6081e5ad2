// Keys and bodies of the Project File's records, byte for byte.
#include "project/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace records;

// Numbers go in as plain decimal with no padding, so 10 takes two digits. A "comment" or "set"
// record is keyed like any file's.
TEST(Keys, ExactFormats) {
  EXPECT_EQ(directory_key(1, 2), "*dir*1.2");
  EXPECT_EQ(directory_key(1, 10), "*dir*1.10");
  EXPECT_EQ(revision_list_key("MAIN.C", 1, 2), "*rev*MAIN.C*1.2");
  EXPECT_EQ(record_key("MAIN.C", 1, 2, 3), "MAIN.C*1.2.3");
  EXPECT_EQ(record_key("comment", 1, 2, 1), "comment*1.2.1");
  // A negative number keeps its sign in the key: "1.0.-1".
  EXPECT_EQ(record_key("a.c", 1, 0, -1), "a.c*1.0.-1");
  EXPECT_EQ(revision_list_key("set", -3, 0), "*rev*set*-3.0");
}

TEST(Keys, MemberNamesThatFit) {
  struct Case {
    std::string name;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"a", true},           {"MAIN.C", true},      {"twelve.bytes", true}, {"thirteen.byte", true},
      {"", false},           {"a*b", false},        {"comment", false},     {"set", false},
      {"Comment", true},     {"sets", true},        {"a b;$(x)", true},     {"-dash", true},
      {"tab\there", false},  {"\x7f", false},       {"caf\xc3\xa9", false},
      {std::string(473, 'n'), true},                {std::string(474, 'n'), false},
      {std::string(200, 'n') + "*", false},
  };
  // "thirteen.byte" fits even though an entry holds only 12 name bytes, because the companion
  // holds the rest. Only the exact lowercase words are refused, so "Comment" and "sets" pass. Tab,
  // 0x7F and UTF-8 bytes fall outside 0x20..0x7E.
  for (const auto& c : cases) EXPECT_EQ(member_name_fits(c.name), c.fits) << c.name;
  // The longest name still gives keys the Item File takes: its saved File
  // Record at the widest numbers is the longest of them.
  const std::string longest(kMemberNameMax, 'n');
  // 5 bytes of "*old*", 473 of name and 21 of "*-32768.-32768.-32768" come to exactly 499.
  EXPECT_EQ((kOldPrefix + record_key(longest, -32768, -32768, -32768)).size(), kKeyMax);
  // "*old**rev*" (10 bytes) plus 473 plus "*-32768.-32768" (14) comes to 497, under the limit.
  EXPECT_LT((kOldPrefix + revision_list_key(longest, -32768, -32768)).size(), kKeyMax);
}

TEST(Bodies, NumberingRules) {
  // An empty list gives 0, and -5 never rises above the starting 0.
  EXPECT_EQ(highest_revision({}), 0);
  EXPECT_EQ(highest_revision({0, 1, 2}), 2);
  EXPECT_EQ(highest_revision({-5}), 0);
  // Versions are compared as numbers, so (1, 10) beats (1, 2), and (2, 0) beats both.
  std::string list = encode_version(1, 2) + encode_version(1, 10) + encode_version(2, 0);
  Version v = latest_version(decode_version_list(list));
  EXPECT_EQ(v.m, 2);
  EXPECT_EQ(v.n, 0);
  v = latest_version(decode_version_list(encode_version(1, 2) + encode_version(1, 10)));
  EXPECT_EQ(v.n, 10);
  // (-1, 5) is below the starting (0, 0), so the start is returned.
  v = latest_version(decode_version_list(encode_version(-1, 5)));
  EXPECT_EQ(v.m, 0);  // the search starts from (0, 0)
  EXPECT_EQ(v.n, 0);
  std::string revs;
  put16(&revs, 0);
  put16(&revs, 300);
  put16(&revs, -2);
  // The odd trailing byte is dropped, not read as a value.
  revs.push_back('\x01');  // half an entry is not one
  EXPECT_EQ(decode_revision_list(revs), (std::vector<int16_t>{0, 300, -2}));
  // 300 is 0x012C, stored as 2C 01; -2 is stored as FE FF.
  EXPECT_EQ(revs.substr(0, 6), std::string("\x00\x00\x2c\x01\xfe\xff", 6));
}

TEST(Bodies, HeaderEntryAndNoteLayouts) {
  // The stamp goes in low byte first, then the tag 'E', then the form byte.
  EXPECT_EQ(encode_header(0x01020304, kScript), std::string("\x04\x03\x02\x01" "ES", 6));
  RecordHeader h;
  // Three bytes are fewer than the 6-byte header, so decoding fails.
  EXPECT_FALSE(decode_header("abc", &h));
  ASSERT_TRUE(decode_header(std::string("\x04\x03\x02\x01" "EFtext", 10), &h));
  EXPECT_EQ(h.stamp, 0x01020304u);
  EXPECT_EQ(h.form, 'F');

  FileEntry e{"MAIN.C", 1, 3, 0xA0B0C0D0};
  const std::string entry = encode_entry(e);
  ASSERT_EQ(entry.size(), 20u);
  // "MAIN.C" takes 6 bytes and seven NULs fill the 13-byte field. Then come updated 01, revision
  // 03 00 and the stamp D0 C0 B0 A0.
  EXPECT_EQ(entry, std::string("MAIN.C\0\0\0\0\0\0\0\x01\x03\x00\xD0\xC0\xB0\xA0", 20));
  FileEntry back = decode_entry(entry.data());
  EXPECT_EQ(back.name, "MAIN.C");
  EXPECT_EQ(back.revision, 3);
  EXPECT_EQ(back.stamp, 0xA0B0C0D0u);

  // One text line of five characters covering two files: 6 + 6 + 2 + 48.
  Note note;
  note.stamp = 7;
  note.lines = {"hello"};
  note.members = {{FileEntry{"A.C", 1, 2, 9}, 1, 0}, {FileEntry{"B.C", 1, 0, 9}, 1, 0}};
  const std::string body = encode_note(note);
  ASSERT_EQ(body.size(), 62u);
  EXPECT_EQ(body.substr(0, 14), std::string("\x07\0\0\0" "EFhello\0\x1A\0", 14));
  // Offset 34 is 14 bytes of header and text plus the first 20-byte FileEntry. That is the first
  // member's M (01 00) and N (00 00).
  EXPECT_EQ(body.substr(14 + 20, 4), std::string("\x01\x00\x00\x00", 4));
  Note read;
  ASSERT_TRUE(decode_note(body, &read));
  EXPECT_EQ(read.lines, note.lines);
  ASSERT_EQ(read.members.size(), 2u);
  EXPECT_EQ(read.members[1].entry.name, "B.C");
  EXPECT_EQ(read.members[0].entry.revision, 2);
  // Without the "\x1A" string there is no end of text, so this is not a whole note.
  EXPECT_FALSE(decode_note(std::string("\0\0\0\0EFno end", 13), &read));

  // What a checker sees beyond the note: the header's bytes and a part of
  // a member entry at the end.
  NoteShape shape;
  // Three bytes are too few for a 24-byte member entry. They are left out of members and counted
  // as loose.
  ASSERT_TRUE(decode_note(body + "abc", &read, &shape));
  EXPECT_EQ(read.members.size(), 2u);
  EXPECT_EQ(shape.tag, 'E');
  EXPECT_EQ(shape.form, 'F');
  EXPECT_EQ(shape.loose, 3u);
  std::string odd = body;
  odd[kRecForm] = 'S';
  // decode_note accepts any form byte and only reports it in the shape. A body that is exactly
  // whole entries has no loose bytes.
  ASSERT_TRUE(decode_note(odd, &read, &shape));
  EXPECT_EQ(shape.form, 'S');
  EXPECT_EQ(shape.loose, 0u);
}

// A member entry holds a long name's first 12 bytes; the companion holds
// the whole names, one string per entry, "" where the entry holds it all.
TEST(Bodies, LongNamesAndTheirCompanion) {
  // The two names agree in their first 12 bytes, "a long name.", so the entries alone cannot tell
  // them apart.
  const std::string long1 = "a long name.c", long2 = "a long name.h and more";  // same first 12
  EXPECT_EQ(encode_entry(FileEntry{long2, 1, 0, 0}).substr(0, 13), std::string("a long name.\0", 13));
  const std::vector<Member> members = {{FileEntry{"A.C", 1, 2, 9}, 1, 0},
                                       {FileEntry{long1, 1, 4, 9}, 1, 0},
                                       {FileEntry{long2, 1, 0, 9}, 1, 0}};
  EXPECT_EQ(names_key("comment*1.0.3"), "*names*comment*1.0.3");
  EXPECT_EQ(encode_names({members[0]}), "");  // all fit: no companion
  const std::string names = encode_names(members);
  // The first string is empty because "A.C" fits its entry. The total is 38 bytes: 1 + 14 + 23.
  EXPECT_EQ(names, std::string("\0a long name.c\0a long name.h and more\0", 38));

  Note note{7, {"text"}, members};
  const std::string body = encode_note(note);
  // 6 header bytes, "text" with its NUL (5), "\x1A" with its NUL (2), then three 24-byte entries.
  EXPECT_EQ(body.size(), 6u + 5 + 2 + 3 * 24);
  Note read;
  ASSERT_TRUE(decode_note(body, &read));
  // Decoded from the record alone, both long names come back as the same 12-byte cut.
  EXPECT_EQ(read.members[1].entry.name, "a long name.");
  EXPECT_EQ(read.members[2].entry.name, "a long name.");
  std::string why;
  ASSERT_TRUE(decode_names(names, &read, &why)) << why;
  ASSERT_EQ(read.members.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.members[i].entry.name, members[i].entry.name);
    EXPECT_EQ(read.members[i].entry.revision, members[i].entry.revision);
  }

  // Companions that do not match the record: each refused, the members untouched.
  struct Bad {
    const char* name;
    std::string body;
    const char* why;
  };
  const std::vector<Bad> bad = {
      {"one name short", std::string("\0a long name.c\0", 15), "holds 2 names for 3 member entries"},
      {"one name too many", names + std::string("\0", 1), "holds 4 names for 3 member entries"},
      {"no last NUL", names.substr(0, names.size() - 1), "the last name has no NUL"},
      {"a name that fits", std::string("A.C\0a long name.c\0a long name.h and more\0", 41),
       "name 1 of 3 fits its entry"},
      {"another beginning", std::string("\0a long name.c\0b long name.h and more\0", 38),
       "name 3 of 3 does not begin with its entry's 12 name bytes"},
      {"for an entry that held its name", std::string("A.C and then more\0a long name.c\0\0", 33),
       "name 1 of 3 does not begin"},
  };
  for (const Bad& b : bad) {
    Note cut;
    ASSERT_TRUE(decode_note(body, &cut));
    std::string reason;
    // Each case is decoded from a fresh note, so a refusal cannot lean on changes an earlier case
    // made.
    EXPECT_FALSE(decode_names(b.body, &cut, &reason)) << b.name;
    // The reason is matched as a substring, so it may go on past the text checked here.
    EXPECT_NE(reason.find(b.why), std::string::npos) << b.name << ": " << reason;
    // On refusal the third member still has its cut name, not a whole one from the bad companion.
    EXPECT_EQ(cut.members[2].entry.name, "a long name.") << b.name;
  }
}

TEST(Bodies, DirectoryAndStrings) {
  // "tail" has no NUL, so it is not a name.
  EXPECT_EQ(decode_directory(std::string("a.c\0b.c\0tail", 12)), (std::vector<std::string>{"a.c", "b.c"}));
  EXPECT_TRUE(decode_directory("").empty());
  EXPECT_EQ(encode_name("x"), std::string("x\0", 2));
}

// The Undo Record's strings as entries: a saved copy names its item by
// the string itself; a bare prefix or anything else is no entry.
TEST(Bodies, UndoEntries) {
  EXPECT_EQ(saved_entry("a.c*1.0.2"), "*old*a.c*1.0.2");
  // A system key keeps its own '*', which gives "*new**ver".
  EXPECT_EQ(created_entry("*ver"), "*new**ver");
  struct Case {
    std::string text;
    UndoKind kind;
    std::string key;
  };
  // The bare prefixes carry no key and are no entries. Prefixes are matched case-sensitively, so
  // "*OLD*" is none too.
  const std::vector<Case> cases = {
      {"*old*a.c*1.0.2", UndoKind::saved, "a.c*1.0.2"},
      {"*new**rev*a.c*1.0", UndoKind::created, "*rev*a.c*1.0"},
      {"*old*", UndoKind::none, ""},
      {"*new*", UndoKind::none, ""},
      {"*ol", UndoKind::none, ""},
      {"a.c*1.0.2", UndoKind::none, ""},
      {"*OLD*a.c*1.0.2", UndoKind::none, ""},
  };
  std::string body;
  for (const Case& c : cases) {
    const UndoEntry e = decode_undo_entry(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.key, c.key) << c.text;
    // The string as stored is kept for every case, none included.
    EXPECT_EQ(e.text, c.text);
    // Each string goes in with its NUL, as the Undo Record holds its strings.
    body += encode_name(c.text);
  }
  const std::vector<UndoEntry> all = decode_undo(body);
  // decode_undo yields one element per string, non-entries included, so all seven come back.
  ASSERT_EQ(all.size(), cases.size());
  EXPECT_EQ(all[1].key, "*rev*a.c*1.0");
}

TEST(Keys, RecordKeyTakenApart) {
  struct Case {
    std::string key;
    bool split;
    std::string file, revision;
  };
  // A revision stops at a further '*', so "*more" is dropped. A key with no '*' still splits, with
  // an empty revision. Keys beginning with '*', and the empty key, are refused.
  const std::vector<Case> cases = {
      {"MAIN.C*1.2.3", true, "MAIN.C", "1.2.3"},
      {"comment*1.0.4", true, "comment", "1.0.4"},
      {"odd*1.0.4*more", true, "odd", "1.0.4"},
      {"plain", true, "plain", ""},
      {"*ver", false, "", ""},
      {"*names*comment*1.0.3", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string file, revision;
    EXPECT_EQ(split_record_key(c.key, &file, &revision), c.split) << c.key;
    if (!c.split) continue;
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(revision, c.revision);
  }
}

// Checksums: CRC-32C, whatever the length's remainder of eight, and the
// companion's key and 6-byte entries.
TEST(Sums, CrcAndCompanion) {
  // With no bytes, the initial and final XOR cancel, giving 0.
  EXPECT_EQ(text_sum(""), 0u);
  EXPECT_EQ(text_sum("123456789"), 0xE3069283u);  // the check value of CRC-32C
  std::string zeros(32, '\0');
  EXPECT_EQ(text_sum(zeros), 0x8A9136AAu);
  // Every split point between the eight-byte steps and the tail agrees
  // with a byte-at-a-time reference.
  std::string text;
  // Lengths 0 to 41 cover every remainder of eight, with up to five eight-byte steps before the
  // tail.
  for (int i = 0; i < 41; ++i) text += static_cast<char>(i * 37 + 11);
  for (size_t len = 0; len <= text.size(); ++len) {
    // A bit-at-a-time CRC-32C built independently of the tables.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
      c ^= static_cast<unsigned char>(text[i]);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    EXPECT_EQ(text_sum(std::string_view(text).substr(0, len)), ~c) << len;
  }

  EXPECT_EQ(sums_key("MAIN.C", 1, 2), "*sums*MAIN.C*1.2");
  EXPECT_EQ(sums_key("a b", -3, 0), "*sums*a b*-3.0");
  const std::string e = encode_sum(258, "123456789");
  // 258 is stored as 02 01, then 0xE3069283 low byte first as 83 92 06 E3.
  EXPECT_EQ(e, std::string("\x02\x01\x83\x92\x06\xE3", 6));

  std::vector<Sum> sums;
  std::string why;
  // An empty body is valid and holds no entries.
  ASSERT_TRUE(decode_sums("", &sums, &why));
  EXPECT_TRUE(sums.empty());
  // The entries are stored out of order. Decoding sorts them so that find_sum can search them.
  ASSERT_TRUE(decode_sums(encode_sum(2, "c") + encode_sum(0, "a") + encode_sum(1, "b"), &sums, &why)) << why;
  ASSERT_EQ(sums.size(), 3u);
  for (int16_t r = 0; r < 3; ++r) {
    ASSERT_NE(find_sum(sums, r), nullptr);
    EXPECT_EQ(find_sum(sums, r)->crc, text_sum(std::string(1, static_cast<char>('a' + r))));
  }
  EXPECT_EQ(find_sum(sums, 3), nullptr);
  // -1 sorts before every entry, and lower_bound finds no match for it.
  EXPECT_EQ(find_sum(sums, -1), nullptr);

  struct Bad {
    std::string body;
    const char* why;
  } bad[] = {
      {encode_sum(0, "a").substr(0, 5), "ends in part of an entry"},
      {encode_sum(0, "a") + "x", "ends in part of an entry"},
      {encode_sum(1, "a") + encode_sum(1, "b"), "names revision 1 twice"},
  };
  // Each body has one fault. A body with both a repeat and a tail would report only the repeat.
  for (const Bad& b : bad) {
    EXPECT_FALSE(decode_sums(b.body, &sums, &why)) << b.why;
    EXPECT_EQ(why, b.why);
  }
}

TEST(Bodies, RevisionListFaults) {
  auto list = [](std::vector<int16_t> v) {
    std::string b;
    for (int16_t r : v) put16(&b, r);
    return b;
  };
  EXPECT_EQ(revision_list_fault(list({0})), "");
  EXPECT_EQ(revision_list_fault(list({0, 1, 2})), "");
  // The stray byte is half an entry, and it is reported before the entries are checked.
  EXPECT_EQ(revision_list_fault(list({0, 1}) + "x"), "ends in half an entry");
  EXPECT_EQ(revision_list_fault(""), "an empty Revision List (revision 0 is always its first entry)");
  EXPECT_EQ(revision_list_fault(list({1, 2})), "the first entry is 1, not 0");
  // An equal pair counts as not ascending.
  EXPECT_EQ(revision_list_fault(list({0, 2, 2})), "the entries do not ascend: 2 before 2");
}

}  // namespace
