/*
 * Helpers for the block store tests: each test gets its own emptied directory, and files are
 * created, read whole, cut into blocks and patched on disk. Environment variables and the current
 * directory change only for a scope, and destructors put them back. Each disk edit reads the whole
 * file and writes it back whole.
 */
#include "blockstore/tests/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "blockstore/block_format.h"

namespace blktest {

std::string fresh_dir(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = tag;
  // Outside a running test the tag alone names the directory; inside one, the suite and test names
  // make it unique, so tag "trace" in TraceTest.X gives blk_trace_TraceTest_X.
  if (info) name += std::string("_") + info->test_suite_name() + "_" + info->name();
  // Parameterised suite and test names contain '/', which would otherwise nest directories.
  for (char& c : name)
    if (c == '/') c = '_';
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("blk_" + name);
  // Whatever an earlier run left is removed first, so the directory starts empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void make_grouped(const std::string& path, int modulo, int separation) {
  BlkHeader tmpl;
  tmpl.kind = 1;
  tmpl.modulo = static_cast<int16_t>(modulo);
  tmpl.separation = static_cast<int16_t>(separation);
  // A failed assertion here returns only from this helper, and the calling test goes on.
  ASSERT_EQ(crea_blk(path.c_str(), &tmpl), 1) << path;
}

std::string file_bytes(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

std::vector<uint8_t> disk_block(const std::string& path, int32_t block) {
  std::string all = file_bytes(path);
  size_t at = static_cast<size_t>(block) * blkfmt::kBlockSize;
  // A block that does not fit whole, including a partial last one, gives an empty vector.
  if (at + blkfmt::kBlockSize > all.size()) return {};
  return std::vector<uint8_t>(all.begin() + static_cast<long>(at),
                              all.begin() + static_cast<long>(at + blkfmt::kBlockSize));
}

void put_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void poke_i32(const std::string& path, int32_t block, int offset, int32_t value) {
  std::string all = file_bytes(path);
  size_t at = static_cast<size_t>(block) * blkfmt::kBlockSize + static_cast<size_t>(offset);
  ASSERT_LE(at + 4, all.size());
  blkfmt::store_i32(reinterpret_cast<uint8_t*>(all.data()) + at, value);
  put_bytes(path, all);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* v = std::getenv(name)) {
    had_ = true;
    old_ = v;
  }
  // A null value unsets the variable. The destructor restores the old value, or unsets the
  // variable again if there was none.
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() { std::filesystem::current_path(old_); }

std::string policy_name(const ::testing::TestParamInfo<BlkPolicy>& info) {
  return info.param == BlkPolicy::lean() ? "lean" : "roomy";
}

}  // namespace blktest
