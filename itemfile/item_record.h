// item_record.h - reading an item record from a group's stream: the one
// parser of the layout that item_format.h gives.
//
// A reader meets the stream in pieces (what is left of a block's
// payload), and a record's name or length field may straddle two blocks,
// so the parser takes bytes as they come and keeps its place between
// pieces.  It reads a record's head, the name and the length field; the
// data behind it is the reader's to read or pass.  The group walk
// (walk_item), getn_itm and the whole-file check (itm_check_file) read
// records through it, and what it found (ItmRecord) is what they hand on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "itemfile/item_format.h"

// A record's head as the stream holds it.
struct ItmRecord {
  int64_t name_chars = 0;  // characters of the name (0: the empty name), whether or not all were kept
  int32_t length = 0;      // data bytes behind the length field
  int64_t head_bytes = 0;  // stream bytes of the name and the length field
  // Stream bytes of the whole record: its head and its data.
  int64_t bytes() const { return head_bytes + length; }
};

class ItmRecordParser {
 public:
  enum class Got {
    more,        // every byte given was taken; the head goes on in the next piece
    end_mark,    // the stream's end mark: nothing taken, no record
    name,        // the name is whole; its length field comes next
    record,      // the head is whole: record() tells it
    bad_length,  // the length field holds a value below 0: damage
  };

  // Ready for the first byte of a record (or the end mark).  The name's
  // characters go to `name`, `size` bytes with its terminator (a longer
  // name is cut; name_chars counts it whole); size 0 keeps none.
  void start(char* name, int size);
  // Takes bytes from p[0..n) up to the end of the name or of the length
  // field, whichever comes first, and says what it has.  *taken: bytes
  // taken.
  Got take(const uint8_t* p, size_t n, size_t* taken);
  const ItmRecord& record() const { return rec_; }
  // True once the name is whole: the length field is being read.
  bool name_read() const { return phase_ == Phase::length || phase_ == Phase::done; }

 private:
  enum class Phase : uint8_t { first, name, length, done };
  char* name_ = nullptr;
  int size_ = 0;
  int kept_ = 0;
  Phase phase_ = Phase::first;
  int got_ = 0;  // bytes of the length field read
  uint8_t length_[itmfmt::kLengthSize] = {};
  ItmRecord rec_;
};
