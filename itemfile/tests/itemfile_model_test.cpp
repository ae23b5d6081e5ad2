// itemfile_model_test.cpp - random item operations checked against a map.
//
// Many names crowded into few groups, items from 0 to several thousand
// bytes; after every step each name is looked up and read back, and after
// each batch the file is closed, checked whole from disk and reopened.
// The seed is printed; ITM_SEED=n replays one.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockstore/blockstore.h"
#include "itemfile/itemfile.h"
#include "itemfile/tests/itm_check.h"
#include "platform/platform.h"
#include "platform/testing/run_program.h"

namespace {

struct ModelConfig {
  const char* name;
  BlkPolicy policy;
  int limit;       // cache limit; 2 evicts on almost every access
  int modulo;
  int separation;
  uint32_t seed;
};

std::ostream& operator<<(std::ostream& os, const ModelConfig& c) { return os << c.name; }

class ItemModel : public ::testing::TestWithParam<ModelConfig> {
 protected:
  void SetUp() override {
    const ModelConfig& c = GetParam();
    seed_ = c.seed;
    if (const char* s = std::getenv("ITM_SEED")) seed_ = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    std::printf("seed %u (ITM_SEED=%u replays it)\n", seed_, seed_);
    RecordProperty("seed", std::to_string(seed_));
    rng_.seed(seed_);
    blk_reset_for_test();
    itm_reset_for_test();
    set_blkpolicy(c.policy);
    set_blklimit(c.limit);
    path_ = plat_test::make_temp_dir("itemmodel") + "/model.itm";
    h_ = make_item_file(path_, c.modulo, c.separation);
    ASSERT_GE(h_, 0);

    // Short names, names that differ only in case, and long ones whose
    // records straddle block boundaries.
    for (int i = 0; i < 30; ++i) names_.push_back("n" + std::to_string(i));
    for (const char* n : {"Key", "KEY", "key", "*old*key", "x"}) names_.push_back(n);
    for (size_t len : {120, 333, 499}) names_.push_back(std::string(len, static_cast<char>('a' + len % 26)));
  }
  void TearDown() override {
    if (h_ >= 0) clos_blk(h_);
    blk_reset_for_test();
    plat::remove_file(path_.c_str());
  }

  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  const std::string& any_name() { return names_[pick(static_cast<uint32_t>(names_.size()))]; }

  std::string random_data() {
    uint32_t r = pick(100), n;
    if (r < 15) n = pick(11);
    else if (r < 55) n = 11 + pick(600);
    else if (r < 90) n = 611 + pick(2500);
    else n = 3111 + pick(3000);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng_() & 0xFF);
    return s;
  }

  // Writes through the open record in uneven pieces, some a byte at a time.
  void write_pieces(ITEMPOS* p, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      size_t k = std::min<size_t>(data.size() - done, pick(4) == 0 ? 1 : 1 + pick(1200));
      if (k == 1)
        putc_itm(p, static_cast<unsigned char>(data[done]));
      else
        ASSERT_EQ(writ_itm(p, data.data() + done, static_cast<int32_t>(k)), static_cast<int32_t>(k));
      done += k;
    }
  }

  void step() {
    const std::string& name = any_name();
    const bool exists = model_.count(name) != 0;
    ITEMPOS p;
    uint32_t op = pick(100);
    if (op < 30) {  // create or overwrite, shorter or longer
      std::string data = random_data();
      ASSERT_EQ(open_itm(h_, &p, name.c_str()), exists ? 1 : 0);
      write_pieces(&p, data);
      clos_itm(&p);
      model_[name] = data;
    } else if (op < 45) {  // append
      std::string data = random_data();
      ASSERT_EQ(open_itm(h_, &p, name.c_str()), exists ? 1 : 0);
      ASSERT_EQ(seek_itm(&p, 0, itmfmt::kSeekEnd), 1);
      write_pieces(&p, data);
      clos_itm(&p);
      model_[name] += data;
    } else if (op < 55 && exists) {  // overwrite from the middle; close cuts the rest
      std::string data = random_data();
      ASSERT_EQ(open_itm(h_, &p, name.c_str()), 1);
      int32_t at = static_cast<int32_t>(pick(static_cast<uint32_t>(model_[name].size() + 1)));
      ASSERT_EQ(seek_itm(&p, at, itmfmt::kSeekStart), 1);
      write_pieces(&p, data);
      clos_itm(&p);
      model_[name] = model_[name].substr(0, at) + data;
    } else if (op < 75) {  // delete
      ASSERT_EQ(dele_itm(h_, &p, name.c_str()), exists ? 1 : 0);
      model_.erase(name);
    } else if (op < 90 && !model_.empty()) {  // copy the tail of another item, often in the same group
      auto it = model_.begin();
      std::advance(it, pick(static_cast<uint32_t>(model_.size())));
      const std::string src = it->first;
      if (src == name) return;
      ITEMPOS s;
      ASSERT_EQ(find_itm(h_, &s, src.c_str()), 1);
      int32_t at = static_cast<int32_t>(pick(static_cast<uint32_t>(it->second.size() + 1)));
      ASSERT_EQ(seek_itm(&s, at, itmfmt::kSeekStart), 1);
      ASSERT_EQ(open_itm(h_, &p, name.c_str()), exists ? 1 : 0);
      copy_itm(&p, &s);
      model_[name] = model_[src].substr(at);
    } else {  // open and close: an empty item
      ASSERT_EQ(open_itm(h_, &p, name.c_str()), exists ? 1 : 0);
      clos_itm(&p);
      model_[name] = "";
    }
  }

  void verify_all() {
    for (const std::string& name : names_) {
      ITEMPOS p;
      auto it = model_.find(name);
      int r = find_itm(h_, &p, name.c_str());
      ASSERT_EQ(r, it != model_.end() ? 1 : 0) << name;
      if (r != 1) continue;
      ASSERT_EQ(static_cast<size_t>(p.length), it->second.size()) << name;
      std::string got;
      while (more_itm(&p)) {
        int32_t k = left_itm(&p, 1 + pick(900));
        size_t at = got.size();
        got.resize(at + k);
        read_itm(&p, got.data() + at, k);
      }
      ASSERT_TRUE(got == it->second) << name;
    }
  }

  uint32_t seed_ = 0;
  std::mt19937 rng_;
  std::string path_;
  int h_ = -1;
  std::vector<std::string> names_;
  std::map<std::string, std::string> model_;
};

TEST_P(ItemModel, MatchesAMapThroughRandomOperations) {
  constexpr int kBatches = 8;
  constexpr int kSteps = 150;
  for (int b = 0; b < kBatches; ++b) {
    for (int s = 0; s < kSteps; ++s) {
      SCOPED_TRACE("batch " + std::to_string(b) + " step " + std::to_string(s));
      ASSERT_NO_FATAL_FAILURE(step());
      ASSERT_NO_FATAL_FAILURE(verify_all());
    }
    clos_blk(h_);
    h_ = -1;
    ItemFileReport r = check_item_file(path_);
    ASSERT_EQ(r.error, "") << "after batch " << b;
    ASSERT_TRUE(r.items == model_) << "after batch " << b;
    h_ = open_blk_rw(path_.c_str());
    ASSERT_GE(h_, 0);
    // The layer's own chain check agrees, and a visit of every item gives
    // the map back.
    ItmChainCheck chains = check_itm_chains(h_);
    ASSERT_TRUE(chains.sound()) << "after batch " << b << ": " << itm_finding_text(chains.findings.at(0));
    std::map<std::string, std::string> listed;
    int32_t n = list_itm(h_, [&](const char* name, ITEMPOS* data, int32_t length) {
      std::string d(static_cast<size_t>(length), '\0');
      read_itm(data, d.data(), length);
      listed[name] = d;
    });
    ASSERT_EQ(n, static_cast<int32_t>(model_.size()));
    ASSERT_TRUE(listed == model_) << "after batch " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CachesAndPolicies, ItemModel,
    ::testing::Values(ModelConfig{"Roomy250", BlkPolicy::roomy(), 250, 3, 1, 1001},
                      ModelConfig{"Roomy50", BlkPolicy::roomy(), 50, 3, 1, 1002},
                      ModelConfig{"Roomy2", BlkPolicy::roomy(), 2, 3, 1, 1003},
                      ModelConfig{"Lean250", BlkPolicy::lean(), 250, 3, 1, 1004},
                      ModelConfig{"Lean50", BlkPolicy::lean(), 50, 3, 1, 1005},
                      ModelConfig{"Lean2", BlkPolicy::lean(), 2, 3, 1, 1006},
                      ModelConfig{"Separation3", BlkPolicy::roomy(), 50, 2, 3, 1007}),
    [](const ::testing::TestParamInfo<ModelConfig>& i) { return std::string(i.param.name); });

}  // namespace
