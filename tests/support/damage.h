// damage.h - test support: random damage to a copy of an Item File.
//
// The damaged-file corrupter that the tools reading Item Files face: header
// fields, link and state words, names and lengths near the start of a
// payload, single bits anywhere in a payload, truncation, a length that is
// no multiple of 512, chains that loop.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tools_test {

// Stores v little-endian at `at` (nothing when it would pass the end).
void put32(std::string* s, size_t at, int32_t v);

// One random piece of damage to the file's bytes; `what` gets a note of it.
void damage_item_file(std::string* f, std::mt19937* rng, std::string* what);

}  // namespace tools_test
