// records.cpp - keys and bodies of the Project File's records.
#include "project/records.h"

#include <algorithm>
#include <cstring>

#include "itemfile/item_format.h"
#include "itemfile/itemfile.h"
#include "platform/platform.h"

namespace records {

static_assert(kKeyMax == static_cast<size_t>(itmfmt::kNameMax), "the Item File's longest name");

// Little-endian, low byte first: put16(-2) pushes 0xFE and then 0xFF, and get16 turns those two
// bytes back into -2.
void put16(std::string* body, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  body->push_back(static_cast<char>(u & 0xFF));
  body->push_back(static_cast<char>(u >> 8));
}

void put32(std::string* body, uint32_t v) {
  for (int i = 0; i < 4; ++i) body->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The bytes are read as unsigned so that a high byte such as 0xFF does not sign-extend before the
// shift. The 16-bit cast then restores the sign.
int16_t get16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
}

uint32_t get32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Example: directory_key(1, 2) gives "*dir*1.2". Keys that start with '*' belong to bookkeeping
// records, which split_record_key refuses.
std::string directory_key(int m, int n) {
  return "*dir*" + std::to_string(m) + "." + std::to_string(n);
}

// Example: file "a.c" in version 1.2 gives "*rev*a.c*1.2".
std::string revision_list_key(std::string_view file, int m, int n) {
  return "*rev*" + std::string(file) + "*" + std::to_string(m) + "." + std::to_string(n);
}

// Example: record_key("a.c", 1, 2, 3) gives "a.c*1.2.3". The '*' separates the file name from the
// version and revision.
std::string record_key(std::string_view file, int m, int n, int r) {
  return std::string(file) + "*" + std::to_string(m) + "." + std::to_string(n) + "." +
         std::to_string(r);
}

bool member_name_fits(std::string_view name) {
  if (name.empty() || name.size() > kMemberNameMax) return false;
  if (name == kCommentWord || name == kSetWord) return false;
  // A '*' in a member name would blur the split between file and version in its keys, so names
  // containing one are refused, along with control bytes and bytes above 0x7E.
  for (char c : name)
    if (c < 0x20 || c > 0x7E || c == '*') return false;
  return plat::relative_name_ok(name);  // a path inside the project's folder
}

// Each entry is 4 bytes, M then N. A trailing remainder shorter than 4 bytes is ignored.
std::vector<Version> decode_version_list(std::string_view body) {
  std::vector<Version> list;
  for (size_t at = 0; at + 4 <= body.size(); at += 4)
    list.push_back({get16(body.data() + at), get16(body.data() + at + 2)});
  return list;
}

std::string encode_version(int16_t m, int16_t n) {
  std::string s;
  put16(&s, m);
  put16(&s, n);
  return s;
}

// The greatest M wins, and N settles ties. An empty list returns a default-constructed Version.
Version latest_version(const std::vector<Version>& list) {
  Version best;
  for (const Version& v : list)
    if (best.m < v.m || (best.m == v.m && best.n < v.n)) best = v;
  return best;
}

// Names end in NUL. Bytes after the last NUL are dropped, so "a\0b\0c" gives "a" and "b", and an
// empty body gives no names.
std::vector<std::string> decode_directory(std::string_view body) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i)
    if (body[i] == '\0') {
      names.emplace_back(body.substr(start, i - start));
      start = i + 1;
    }
  return names;
}

std::string encode_name(std::string_view name) {
  std::string s(name);
  s.push_back('\0');
  return s;
}

std::vector<int16_t> decode_revision_list(std::string_view body) {
  std::vector<int16_t> list;
  for (size_t at = 0; at + 2 <= body.size(); at += 2) list.push_back(get16(body.data() + at));
  return list;
}

// Example: entries 0, 3, 3 give "the entries do not ascend: 3 before 3". An odd byte count is
// reported before anything is decoded.
std::string revision_list_fault(std::string_view body) {
  if (body.size() % 2 != 0) return "ends in half an entry";
  const std::vector<int16_t> list = decode_revision_list(body);
  if (list.empty()) return "an empty Revision List (revision 0 is always its first entry)";
  if (list.front() != 0) return "the first entry is " + std::to_string(list.front()) + ", not 0";
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i] <= list[i - 1])
      return "the entries do not ascend: " + std::to_string(list[i - 1]) + " before " + std::to_string(list[i]);
  return "";
}

// Starts from 0, so an empty list, or one holding only negative entries, gives 0.
int16_t highest_revision(const std::vector<int16_t>& list) {
  int16_t best = 0;
  for (int16_t r : list)
    if (r > best) best = r;
  return best;
}

// The stamp is written as 4 little-endian bytes, followed by the tag byte and the form byte.
std::string encode_header(uint32_t stamp, char form) {
  std::string s;
  put32(&s, stamp);
  s.push_back(kTag);
  s.push_back(form);
  return s;
}

bool decode_header(std::string_view body, RecordHeader* h) {
  // A body shorter than the header is refused and *h is left untouched. The fields are read at
  // their named offsets.
  if (body.size() < static_cast<size_t>(kRecHeader)) return false;
  h->stamp = get32(body.data() + kRecStamp);
  h->tag = body[kRecTag];
  h->form = body[kRecForm];
  return true;
}

// The entry starts as kEntrySize zero bytes. A name longer than kEntNameMax is cut to that length,
// and the zeros left behind end a shorter name.
std::string encode_entry(const FileEntry& e) {
  std::string s(kEntrySize, '\0');
  std::memcpy(s.data() + kEntName, e.name.data(), std::min(e.name.size(), kEntNameMax));
  s[kEntUpdated] = static_cast<char>(e.updated);
  std::string rev, stamp;
  put16(&rev, e.revision);
  put32(&stamp, e.stamp);
  s.replace(kEntRevision, 2, rev);
  s.replace(kEntStamp, 4, stamp);
  return s;
}

FileEntry decode_entry(const char* p) {
  FileEntry e;
  // strnlen stops at the first NUL or at kEntNameSize, so a name that fills its field still
  // decodes.
  e.name.assign(p + kEntName, strnlen(p + kEntName, kEntNameSize));
  e.updated = static_cast<uint8_t>(p[kEntUpdated]);
  e.revision = get16(p + kEntRevision);
  e.stamp = get32(p + kEntStamp);
  return e;
}

// Layout: a header of form kFull; each line ended by a NUL; the end marker, also NUL-ended; then
// each member as its entry followed by M and N, 16 bits each.
std::string encode_note(const Note& note) {
  std::string s = encode_header(note.stamp, kFull);
  for (const std::string& line : note.lines) s += encode_name(line);
  s += encode_name(kEndOfText);
  for (const Member& m : note.members) {
    s += encode_entry(m.entry);
    put16(&s, m.m);
    put16(&s, m.n);
  }
  return s;
}

bool decode_note(std::string_view body, Note* note) {
  NoteShape shape;
  return decode_note(body, note, &shape);
}

bool decode_note(std::string_view body, Note* note, NoteShape* shape) {
  RecordHeader h;
  if (!decode_header(body, &h)) return false;
  shape->tag = h.tag;
  shape->form = h.form;
  note->stamp = h.stamp;
  note->lines.clear();
  note->members.clear();
  size_t at = kRecHeader;
  for (;;) {
    // A line with no NUL after it means the body is cut short, and the whole decode fails.
    size_t end = body.find('\0', at);
    if (end == std::string_view::npos) return false;
    std::string_view line = body.substr(at, end - at);
    at = end + 1;
    if (line == kEndOfText) break;
    note->lines.emplace_back(line);
  }
  // Members are read in steps of kMemberSize; a partial member at the end is not decoded.
  // shape->loose counts those leftover bytes.
  for (; at + kMemberSize <= body.size(); at += kMemberSize) {
    Member m;
    m.entry = decode_entry(body.data() + at);
    m.m = get16(body.data() + at + kMemM);
    m.n = get16(body.data() + at + kMemN);
    note->members.push_back(m);
  }
  shape->loose = body.size() - at;
  return true;
}

std::string names_key(std::string_view note_key) { return kNamesPrefix + std::string(note_key); }

// The result is empty when every name fits its entry, since no companion is needed then. Otherwise
// there is one NUL-ended string per member, empty for names that fit. Example: "a.c" and a
// 20-character name give "\0" followed by the 20 characters and a NUL.
std::string encode_names(const std::vector<Member>& members) {
  bool any = false;
  for (const Member& m : members) any |= m.entry.name.size() > kEntNameMax;
  if (!any) return {};
  std::string s;
  for (const Member& m : members)
    s += encode_name(m.entry.name.size() > kEntNameMax ? std::string_view(m.entry.name) : std::string_view());
  return s;
}

bool decode_names(std::string_view body, Note* note, std::string* why) {
  // An empty body is allowed. A non-empty one must end in NUL, or decode_directory would silently
  // drop its last name.
  if (!body.empty() && body.back() != '\0') {
    *why = "the last name has no NUL";
    return false;
  }
  const std::vector<std::string> names = decode_directory(body);
  if (names.size() != note->members.size()) {
    *why = "holds " + std::to_string(names.size()) + " names for " + std::to_string(note->members.size()) +
           " member entries";
    return false;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& whole = names[i];
    const std::string& cut = note->members[i].entry.name;
    // An empty string means that member's entry already holds its whole name.
    if (whole.empty()) continue;
    const std::string at = "name " + std::to_string(i + 1) + " of " + std::to_string(names.size());
    if (whole.size() <= kEntNameMax) {
      *why = at + " fits its entry, yet is not the empty string";
      return false;
    }
    if (cut.size() != kEntNameMax || whole.compare(0, kEntNameMax, cut) != 0) {
      *why = at + " does not begin with its entry's 12 name bytes";
      return false;
    }
  }
  // Names are replaced only after every check has passed, so a failure leaves the note's names
  // untouched.
  for (size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty()) note->members[i].entry.name = names[i];
  return true;
}

std::vector<std::string> decode_strings(std::string_view body) { return decode_directory(body); }

namespace {
bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

std::string saved_entry(std::string_view key) { return kOldPrefix + std::string(key); }
std::string created_entry(std::string_view key) { return kNewPrefix + std::string(key); }

UndoEntry decode_undo_entry(std::string_view s) {
  UndoEntry e;
  e.text = s;
  const std::string_view old_prefix = kOldPrefix, new_prefix = kNewPrefix;
  // The text must be longer than the prefix. A bare prefix, or text with neither prefix, keeps
  // UndoEntry's default kind and an empty key.
  if (s.size() > old_prefix.size() && has_prefix(s, old_prefix)) {
    e.kind = UndoKind::saved;
    e.key = s.substr(old_prefix.size());
  } else if (s.size() > new_prefix.size() && has_prefix(s, new_prefix)) {
    e.kind = UndoKind::created;
    e.key = s.substr(new_prefix.size());
  }
  return e;
}

std::vector<UndoEntry> decode_undo(std::string_view body) {
  std::vector<UndoEntry> entries;
  for (const std::string& s : decode_strings(body)) entries.push_back(decode_undo_entry(s));
  return entries;
}

// Example: "a.c*1.2.3" gives file "a.c" and revision "1.2.3"; a key with no '*' gives the whole
// key as the file and an empty revision. A second '*' ends the revision.
bool split_record_key(std::string_view key, std::string* file, std::string* revision) {
  if (key.empty() || key[0] == '*') return false;
  const size_t star = key.find('*');
  *file = key.substr(0, star);
  revision->clear();
  if (star != std::string_view::npos) {
    const size_t next = key.find('*', star + 1);
    *revision = key.substr(star + 1, next == std::string_view::npos ? std::string_view::npos : next - star - 1);
  }
  return true;
}

// ---- Items -------------------------------------------------------------------

int read_record_header(int handle, const std::string& key, RecordHeader* h) {
  ITEMPOS pos;
  int r = find_itm(handle, &pos, key.c_str());
  if (r != 1) return r;
  // find_itm's own result is passed on when it is not 1. An item shorter than a header gives -1,
  // and the item is not read.
  if (pos.length < kRecHeader) return -1;
  char head[kRecHeader];
  read_itm(&pos, head, kRecHeader);
  return decode_header(std::string_view(head, sizeof head), h) ? 1 : -1;
}

int read_body(int handle, const std::string& key, std::string* body) {
  ITEMPOS pos;
  body->clear();
  int r = find_itm(handle, &pos, key.c_str());
  if (r != 1) return r;
  // Sized to the item's length, so an empty item yields 1 with an empty body.
  body->resize(static_cast<size_t>(pos.length));
  if (pos.length > 0) read_itm(&pos, body->data(), pos.length);
  return 1;
}

int write_body(int handle, const std::string& key, std::string_view body) {
  ITEMPOS pos;
  int r = open_itm(handle, &pos, key.c_str());
  if (r < 0) return r;
  // Nothing is written for an empty body, but the item is still opened and closed. The caller gets
  // open_itm's non-negative result.
  if (!body.empty()) writ_itm(&pos, body.data(), static_cast<int32_t>(body.size()));
  clos_itm(&pos);
  return r;
}

int write_record(int handle, const std::string& key, std::string_view header, std::string_view text) {
  ITEMPOS pos;
  int r = open_itm(handle, &pos, key.c_str());
  if (r < 0) return r;
  // The header and the text go into one item in that order, so no extra copy is needed to join
  // them.
  for (std::string_view part : {header, text})
    if (!part.empty()) writ_itm(&pos, part.data(), static_cast<int32_t>(part.size()));
  clos_itm(&pos);
  return r;
}

int append_body(int handle, const std::string& key, std::string_view bytes) {
  ITEMPOS pos;
  int r = open_itm(handle, &pos, key.c_str());
  if (r < 0) return r;
  // The seek (offset 0, whence 2) places the write after the existing body, so the bytes are
  // appended rather than written over it.
  seek_itm(&pos, 0, 2);
  if (!bytes.empty()) writ_itm(&pos, bytes.data(), static_cast<int32_t>(bytes.size()));
  clos_itm(&pos);
  return r;
}

void announce_changes(int handle, const std::vector<std::string>& keys) {
  // The pointers point into `keys`, so that vector must outlive the call.
  std::vector<const char*> names;
  for (const std::string& k : keys) names.push_back(k.c_str());
  // A journal that cannot be written now is written block by block later,
  // where a failure is reported.
  (void)itm_announce_changes(handle, names.data(), static_cast<int>(names.size()));
}

int delete_item(int handle, const std::string& key) {
  // pos is only a scratch position for dele_itm. Its result is returned as it stands.
  ITEMPOS pos;
  return dele_itm(handle, &pos, key.c_str());
}

}  // namespace records
