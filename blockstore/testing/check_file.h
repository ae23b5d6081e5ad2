// check_file.h - whole-file consistency check of a grouped block file, for tests.
//
// Reads the file straight from disk (close it first, so that every changed
// block and the header are written) and checks that:
//  - the length is a multiple of 512 and the header is a valid grouped
//    header whose nblocks equals the length in blocks;
//  - each chain named in `heads` and the free chain from freehead are
//    sound: links inside the file, the first block's prev 0, every next's
//    prev naming the block before it, no block met twice;
//  - blocks on the given chains have state 0, blocks on the free chain -1;
//  - every data block lies on exactly one of these chains, so the counts
//    add up to nblocks - 1.
// Returns a description of the first fault found, or an empty string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string check_blk_file(const std::string& path, const std::vector<int32_t>& heads);

// The heads of the groups of a file as created: g x separation + 1.
std::vector<int32_t> group_heads(int modulo, int separation);
