// test_util.h - small fixtures for the block store's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "blockstore/blockstore.h"
#include "blockstore/testing/blk_testing.h"
#include "platform/platform.h"

// Test names and messages show the policy by name.
inline void PrintTo(const BlkPolicy& p, std::ostream* os) { *os << (p == BlkPolicy::lean() ? "lean" : "roomy"); }

namespace blktest {

// A fresh directory for one test's files.
std::string fresh_dir(const std::string& tag);

// Creates a grouped file with the given Modulo and Separation; asserts success.
void make_grouped(const std::string& path, int modulo, int separation);

// The bytes of a file on disk, and one block of it (empty past the end).
std::string file_bytes(const std::string& path);
std::vector<uint8_t> disk_block(const std::string& path, int32_t block);
void put_bytes(const std::string& path, const std::string& bytes);
// Overwrites a 32-bit field of a block on disk.
void poke_i32(const std::string& path, int32_t block, int offset, int32_t value);

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Runs the test in another current directory.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
 private:
  std::string old_;
};

// Every test starts from a clean block store, under the policy asked for.
class BlkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reset_faults();
    blk_reset_for_test();
  }
  void TearDown() override {
    plat::reset_faults();
    blk_reset_for_test();
  }
  void use_policy(const BlkPolicy& p) { set_blkpolicy(p); }
};

// Parameterised over both policies in use.
class BothPolicies : public BlkTest, public ::testing::WithParamInterface<BlkPolicy> {
 protected:
  void SetUp() override {
    BlkTest::SetUp();
    set_blkpolicy(GetParam());
  }
};

std::string policy_name(const ::testing::TestParamInfo<BlkPolicy>& info);

}  // namespace blktest
