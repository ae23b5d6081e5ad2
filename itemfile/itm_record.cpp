// itm_record.cpp - the item record parser (item_record.h).
#include "itemfile/item_record.h"

#include "blockstore/block_format.h"

// Resets every field first, so one parser can be reused for each record; with a name buffer of at
// least one byte the name starts out empty.
void ItmRecordParser::start(char* name, int size) {
  *this = ItmRecordParser{};
  name_ = name;
  size_ = size;
  if (size_ > 0) name_[0] = '\0';
}

// Can be fed a record head in pieces across calls. An end mark counts only as the very first byte
// and is reported with 0 bytes taken. A call that finishes the name returns name, and the 4 length
// bytes need further calls.
ItmRecordParser::Got ItmRecordParser::take(const uint8_t* p, size_t n, size_t* taken) {
  size_t i = 0;
  Got got = Got::more;
  if (phase_ == Phase::first && n > 0) {
    if (p[0] == itmfmt::kEndMark) {
      *taken = 0;
      return Got::end_mark;
    }
    phase_ = Phase::name;
  }
  if (phase_ == Phase::name) {
    while (i < n) {
      const uint8_t c = p[i++];
      const uint8_t ch = itmfmt::name_char(c);
      if (ch != 0) {
        ++rec_.name_chars;
        // At most size - 1 characters are kept, but name_chars counts them all, so a caller can
        // tell when a name was cut short.
        if (kept_ < size_ - 1) name_[kept_++] = static_cast<char>(ch);
      }
      if (itmfmt::ends_name(c)) {
        phase_ = Phase::length;
        got = Got::name;
        break;
      }
    }
    if (size_ > 0) name_[kept_] = '\0';
  } else if (phase_ == Phase::length) {
    while (i < n && got_ < itmfmt::kLengthSize) length_[got_++] = p[i++];
    if (got_ == itmfmt::kLengthSize) {
      rec_.length = blkfmt::load_i32(length_);
      phase_ = Phase::done;
      // A stored length below 0 is reported as bad_length, never as a record.
      got = rec_.length < 0 ? Got::bad_length : Got::record;
    }
  }
  rec_.head_bytes += static_cast<int64_t>(i);
  *taken = i;
  return got;
}
