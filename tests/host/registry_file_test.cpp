// The registration cache's file: the bytes a cache already on disk holds read back as its
// entries and are written again unchanged, and a file that is not wholly a cache reads as
// none.
#include "core/registry_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using vorn::CacheEntry;
using vorn::decode_registry_file;
using vorn::encode_registry_file;

// Two hex digits become one byte. The bound k + 1 < size keeps substr on whole pairs, so an odd
// last digit would be dropped, and std::stoi throws on a pair that does not start as hex.
std::string from_hex(std::string_view h) {
  std::string out;
  for (size_t k = 0; k + 1 < h.size(); k += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(k, 2)), nullptr, 16)));
  }
  return out;
}

// Appends the low n bytes of v, lowest first, whatever the machine's own byte order: 1234 (0x04d2)
// with n = 8 gives d2 04 and six zeros. Higher bytes are dropped, and n must not exceed 8.
void put_le(std::string &s, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}
// The length field counts the payload alone, so a frame takes 8 bytes more than it says.
std::string frame(uint32_t type, const std::string &payload) {
  std::string s;
  put_le(s, type, 4);
  put_le(s, payload.size(), 4);
  return s + payload;
}
// A length and then the bytes, with no terminator: "/p/one" takes 4 + 6 = 10 bytes.
std::string str(const std::string &v) {
  std::string s;
  put_le(s, v.size(), 4);
  return s + v;
}
std::string u64(uint64_t v) {
  std::string s;
  put_le(s, v, 8);
  return s;
}

// A cache as vorn writes it: /p/one (1234 bytes) registers plug_in_x, whose arguments are
// run_mode and azimuth and whose return value is a status; the query of /p/two failed.
const std::string kCache = from_hex(
    "564f524e52454731400000001a000000060000002f702f6f6e65d204000000000000870be4382a0500002000"
    "00007e00000009000000706c75675f696e5f7801000000620100000068010000006101000000630100000064"
    "090000003c496d6167653e2f58040000005247422a0100000002000000000000000800000072756e5f6d6f64"
    "6501000000720300000007000000617a696d75746802000000617a0100000015000000010000007300000000"
    "4100000031000000060000002f702f74776f09000000000000000a0000000000000013000000637261736865"
    "6420287369676e616c20313129");

TEST(RegistryFile, ACacheOnDiskReadsAndWritesBackTheSame) {
  std::optional<std::vector<CacheEntry>> entries = decode_registry_file(kCache);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  const CacheEntry &one = (*entries)[0];
  EXPECT_EQ(one.key, (vorn::CacheKey{"/p/one", 1234, 5678901234567u}));
  EXPECT_FALSE(one.failure);
  ASSERT_EQ(one.procedures.size(), 1u);
  const vorn::Procedure &p = one.procedures[0];
  EXPECT_EQ(p.name, "plug_in_x");
  // The registration's frame holds no path; this one comes from the plug-in entry read before it.
  EXPECT_EQ(p.plug_in, "/p/one");
  EXPECT_EQ(p.menu_path, "<Image>/X");
  EXPECT_EQ(p.image_types, "RGB*");
  EXPECT_EQ(p.kind, PROC_KIND_PLUGIN);
  ASSERT_EQ(p.args.size(), 2u);
  EXPECT_EQ(p.args[1].type, ARG_FLOAT);
  EXPECT_EQ(p.args[1].name, "azimuth");
  EXPECT_EQ(p.args[1].description, "az");
  ASSERT_EQ(p.returns.size(), 1u);
  EXPECT_EQ(p.returns[0].type, ARG_STATUS);
  const CacheEntry &two = (*entries)[1];
  EXPECT_EQ(two.key, (vorn::CacheKey{"/p/two", 9, 10}));
  EXPECT_EQ(two.failure, "crashed (signal 11)");
  EXPECT_TRUE(two.procedures.empty());

  // Comparing the bytes also covers the fields not checked one by one above, such as the first
  // argument.
  std::string again;
  ASSERT_TRUE(encode_registry_file(*entries, again));
  EXPECT_EQ(again, kCache);
}

// No count or end mark follows the magic. Reading it back must give a present but empty list,
// which is distinct from the nullopt of a refused file.
TEST(RegistryFile, AnEmptyCacheIsTheMagicAlone) {
  std::string bytes;
  ASSERT_TRUE(encode_registry_file({}, bytes));
  EXPECT_EQ(bytes, "VORNREG1");
  std::optional<std::vector<CacheEntry>> entries = decode_registry_file(bytes);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(RegistryFile, AnythingButAWholeCacheReadsAsNone) {
  // Type 64 opens a plug-in's entry: 10 + 8 + 8 = 26 bytes of payload, 34 with the frame. Type 65
  // adds the text of the failure.
  const std::string entry = frame(64, str("/p/one") + u64(1) + u64(2));
  const std::string failure = frame(65, str("/p/two") + u64(1) + u64(2) + str("hung up"));
  // Skips the magic and the first entry (8 + 34 = 42), then takes the 8-byte frame header and its
  // 126-byte payload.
  const std::string install = kCache.substr(8 + entry.size(), 8 + 0x7e);  // plug_in_x
  // (the entry above is as long as the one of /p/one in kCache)
  ASSERT_EQ(install.substr(0, 4), std::string("\x20\0\0\0", 4));
  // The control: these pieces in this order are accepted, so a refusal below is due to what that
  // case changes.
  ASSERT_TRUE(decode_registry_file("VORNREG1" + entry + install));
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"another magic", "VORNREG2" + entry},
      {"no magic", entry + install},
      {"a registration before any plug-in", "VORNREG1" + install + entry},
      {"a registration after a failure", "VORNREG1" + failure + install},
      {"a message the cache does not hold", "VORNREG1" + entry + frame(8, std::string(4, '\0'))},
      {"a type of neither", "VORNREG1" + frame(66, str("/p/one") + u64(1) + u64(2))},
      {"a frame cut short", "VORNREG1" + entry + install.substr(0, install.size() - 1)},
      {"an entry with a field missing", "VORNREG1" + frame(64, str("/p/one") + u64(1))},
      {"a registration that breaks its rule",
       "VORNREG1" + entry + frame(32, std::string(44, '\0'))},  // no name
  };
  // EXPECT rather than ASSERT, so that one accepted case does not hide the others.
  for (const auto &c : cases) EXPECT_FALSE(decode_registry_file(c.bytes)) << c.what;
}

}  // namespace
