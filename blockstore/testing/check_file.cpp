// check_file.cpp - whole-file consistency check of a grouped block file.
#include "blockstore/testing/check_file.h"

#include <cstdio>

#include "blockstore/block_format.h"
#include "platform/platform.h"

using namespace blkfmt;

namespace {

// Formats up to three longs into a 200-byte buffer; snprintf cuts longer messages short, and
// arguments beyond those the format names are ignored.
std::string fault(const char* fmt, long a = 0, long b = 0, long c = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

// Block 0 is the header, so group g starts at g x separation + 1: modulo 2 with separation 3 gives
// {1, 4}.
std::vector<int32_t> group_heads(int modulo, int separation) {
  std::vector<int32_t> heads;
  for (int g = 0; g < modulo; ++g) heads.push_back(g * separation + 1);
  return heads;
}

std::string check_blk_file(const std::string& path, const std::vector<int32_t>& heads) {
  int fd = plat::file_open(path.c_str(), plat::Access::read);
  if (fd < 0) return "cannot open " + path;
  int64_t length = plat::file_length(fd);
  // The whole file comes into memory in one read; an empty file skips the read, so got and length
  // are both 0 and it fails later as "no header block".
  std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  int64_t got = bytes.empty() ? 0 : plat::file_read(fd, bytes.data(), bytes.size());
  plat::file_close(fd);
  if (got != length) return "cannot read " + path;
  if (length % kBlockSize != 0) return fault("length %ld is not a multiple of 512", long(length));
  if (length < kBlockSize) return "no header block";
  const auto* file = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t blocks = static_cast<int32_t>(length / kBlockSize);

  int32_t nblocks = load_i32(file + kHdrNblocks);
  int32_t freehead = load_i32(file + kHdrFreehead);
  if (file[kHdrKind] != 1 || load_i16(file + kHdrModulo) < 1 ||
      load_i16(file + kHdrSeparation) < 1 || freehead < 0)
    return "block 0 is not a valid grouped header";
  if (nblocks != blocks) return fault("header nblocks %ld, file holds %ld blocks", nblocks, blocks);

  // Block 0 stays -1 for good, since no chain may reach it and the final sweep starts at 1.
  std::vector<int> owner(static_cast<size_t>(blocks), -1);  // chain index per block
  // Follows next links from head until a 0 link; a head of 0 is an empty chain. Each block must
  // lie in 1..blocks-1, be unclaimed, name the previous block (0 for the first) as prev, and carry
  // the expected state; a cycle shows up as a block met twice.
  auto walk = [&](int32_t head, int chain, int32_t state) -> std::string {
    int32_t before = 0;
    for (int32_t cur = head; cur != 0;) {
      if (cur < 1 || cur >= blocks)
        return fault("chain %ld: link %ld from block %ld leaves the file", chain, cur, before);
      const uint8_t* b = file + static_cast<size_t>(cur) * kBlockSize;
      if (owner[static_cast<size_t>(cur)] != -1)
        return fault("block %ld met twice (chains %ld and %ld)", cur,
                     owner[static_cast<size_t>(cur)], chain);
      owner[static_cast<size_t>(cur)] = chain;
      if (blk_prev(b) != before)
        return fault("block %ld: prev %ld, expected %ld", cur, blk_prev(b), before);
      if (blk_state(b) != state)
        return fault("block %ld: state %ld, expected %ld", cur, blk_state(b), state);
      before = cur;
      cur = blk_next(b);
    }
    return "";
  };
  // Chains are numbered by their place in heads, and that number appears in the messages.
  for (size_t i = 0; i < heads.size(); ++i) {
    std::string f = walk(heads[i], static_cast<int>(i), kStateInUse);
    if (!f.empty()) return f;
  }
  // The free chain is reported as chain number heads.size().
  std::string f = walk(freehead, static_cast<int>(heads.size()), kStateFree);
  if (!f.empty()) return "free chain: " + f;
  // Blocks reached by no chain are reported lowest first.
  for (int32_t k = 1; k < blocks; ++k)
    if (owner[static_cast<size_t>(k)] == -1) return fault("block %ld lies on no chain", k);
  return "";
}
