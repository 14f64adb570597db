/*
 * Drives emboss_run through argument lists in each run mode and compares the drawable it leaves
 * behind with the one a direct emboss_apply call produces. The fake host is shared global state
 * holding drawables, shadow, stored record and call log, so a test works out its expected image
 * first, then resets the host and builds its own scene. From there run makes the call and hands
 * back the status, and the test reads pixels and calls from the host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "emboss_apply.h"
#include "emboss_plug_in.h"
#include "fake_host.h"

namespace {

constexpr int32_t IMAGE = 1, DRAWABLE = 2;
constexpr uint32_t WIDTH = 12, HEIGHT = 9, BPP = 3;

// The fixed seed gives the same bytes on every call, so a fresh call serves as the untouched
// original to compare with.
std::vector<unsigned char> fixture_pixels() {
  std::mt19937 random(5);
  std::vector<unsigned char> bytes(WIDTH * HEIGHT * BPP);
  for (auto &b : bytes) b = static_cast<unsigned char>(random() & 0xff);
  return bytes;
}

void add_fixture() {
  fake_host::add_drawable(DRAWABLE, WIDTH, HEIGHT, BPP, false, fixture_pixels());
}

// The drawable after emboss_apply with these parameters, on a fresh copy of the fixture.
std::vector<unsigned char> filtered(double azimuth, double elevation, int32_t depth,
                                    int32_t embossp) {
  fake_host::reset();
  add_fixture();
  const EmbossParams params{IMAGE, DRAWABLE, azimuth, elevation, depth, embossp};
  emboss_apply(&params);
  return fake_host::find(DRAWABLE)->pixels;
}

// Fills all seven slots whatever count the caller later passes, because Dispatch reads args[3] to
// args[6] for its expected image even when a case announces only three arguments.
std::vector<ProcParam> call_args(int32_t mode, double azimuth, double elevation, int32_t depth,
                                 int32_t embossp, int32_t drawable = DRAWABLE) {
  std::vector<ProcParam> args(7);
  const int32_t types[] = {ARG_INT32, ARG_IMAGE, ARG_DRAWABLE, ARG_FLOAT,
                           ARG_FLOAT, ARG_INT32, ARG_INT32};
  for (size_t i = 0; i < args.size(); ++i) args[i].type = types[i];
  args[0].data.d_int32 = mode;
  args[1].data.d_int32 = IMAGE;
  args[2].data.d_int32 = drawable;
  args[3].data.d_float = azimuth;
  args[4].data.d_float = elevation;
  args[5].data.d_int32 = depth;
  args[6].data.d_int32 = embossp;
  return args;
}

// The count travels apart from the vector, so a case can announce 6 or 8 arguments while seven are
// held. result_count starts at -1 so that a run which never sets it fails the check.
int32_t run(const std::vector<ProcParam> &args, int32_t arg_count) {
  int32_t result_count = -1;
  ProcParam *results = nullptr;
  emboss_run("plug_in_emboss", arg_count, args.data(), &result_count, &results);
  EXPECT_EQ(result_count, 1);
  EXPECT_NE(results, nullptr);
  EXPECT_EQ(results[0].type, ARG_STATUS);
  return results[0].data.d_int32;
}

// Writes a record of any length: a short one loses its tail, a long one is padded with 0x5A. With
// the 32-byte struct, 31 drops the last byte of embossp and 40 adds eight filler bytes after a
// complete record.
void store(const EmbossParams &params, size_t nbytes = sizeof(EmbossParams)) {
  std::vector<unsigned char> bytes(nbytes, 0x5A);
  std::memcpy(bytes.data(), &params, std::min(nbytes, sizeof params));
  fake_host::stored_data()["plug_in_emboss"] = bytes;
}

// Status and effect are separate fields because success does not imply changed pixels: mode_3
// returns RESULT_SUCCESS and leaves the drawable as it was.
struct DispatchCase {
  const char *name;
  std::vector<ProcParam> args;
  int32_t arg_count;
  std::optional<size_t> stored_size;  // a stored record of 135, 20, 5, bump map, this long
  int32_t status;
  bool filtered;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DispatchCase; failures then show the case name.
void PrintTo(const DispatchCase &c, std::ostream *os) {
  *os << c.name;
}

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, StatusAndEffect) {
  // The expected image must come first, since filtered resets the host and would wipe a record
  // stored earlier. For refused cases it is computed but not compared.
  const DispatchCase &c = GetParam();
  const auto expected = filtered(c.args[3].data.d_float, c.args[4].data.d_float,
                                 c.args[5].data.d_int32, c.args[6].data.d_int32);
  fake_host::reset();
  add_fixture();
  // Image 7 and drawable 9 are not in the fixture, so last_values can succeed only if the ids come
  // from the call and not from the record.
  if (c.stored_size) store({7, 9, 135.0, 20.0, 5, 0}, *c.stored_size);

  EXPECT_EQ(run(c.args, c.arg_count), c.status);
  const auto &pixels = fake_host::find(DRAWABLE)->pixels;
  if (c.filtered) {
    EXPECT_EQ(pixels, expected);
  } else {
    EXPECT_EQ(pixels, fixture_pixels());
    EXPECT_EQ(fake_host::find(DRAWABLE)->shadow, fixture_pixels());
    EXPECT_TRUE(fake_host::calls_named("vorn_pixel_rgn_init").empty());
  }
  EXPECT_TRUE(fake_host::calls_named("vorn_set_data").empty());  // only OK in a dialog stores
}

// In last-values cases the arguments after the drawable are ignored; args[3..6] name the
// values the stored record should bring, for the expected image.
const DispatchCase DISPATCH_CASES[] = {
    {"noninteractive", call_args(1, 135, 20, 5, 0), 7, {}, RESULT_SUCCESS, true},
    {"noninteractive_emboss", call_args(1, 30, 45, 20, 1), 7, {}, RESULT_SUCCESS, true},
    {"noninteractive_6_args", call_args(1, 30, 45, 20, 1), 6, {}, RESULT_CALL_ERROR, false},
    {"noninteractive_8_args", call_args(1, 30, 45, 20, 1), 8, {}, RESULT_CALL_ERROR, false},
    {"noninteractive_depth_0", call_args(1, 30, 45, 0, 1), 7, {}, RESULT_CALL_ERROR, false},
    {"noninteractive_depth_65536", call_args(1, 30, 45, 65536, 1), 7, {}, RESULT_CALL_ERROR, false},
    {"noninteractive_unknown_drawable",
     call_args(1, 30, 45, 20, 1, 99),
     7,
     {},
     RESULT_CALL_ERROR,
     false},
    {"mode_3", call_args(3, 30, 45, 20, 1), 7, {}, RESULT_SUCCESS, false},
    {"no_run_mode", call_args(1, 30, 45, 20, 1), 0, {}, RESULT_CALL_ERROR, false},
    {"last_values", call_args(2, 135, 20, 5, 0), 3, 32, RESULT_SUCCESS, true},
    {"last_values_nothing_stored", call_args(2, 0, 0, 0, 0), 3, {}, RESULT_CALL_ERROR, false},
    {"last_values_short_record", call_args(2, 0, 0, 0, 0), 3, 31, RESULT_CALL_ERROR, false},
    {"last_values_long_record", call_args(2, 0, 0, 0, 0), 3, 40, RESULT_CALL_ERROR, false},
    {"last_values_no_drawable_arg", call_args(2, 0, 0, 0, 0), 2, 32, RESULT_CALL_ERROR, false},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Dispatch, testing::ValuesIn(DISPATCH_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A last-values run repeats the stored parameters on the drawable of its own call, whatever
// a non-interactive run in between used.
TEST(LastValues, StoredParametersOnThisCallsDrawable) {
  const auto expected = filtered(135, 20, 5, 0);
  fake_host::reset();
  fake_host::add_drawable(5, WIDTH, HEIGHT, BPP, false, fixture_pixels());
  add_fixture();
  // The record names drawable 5, which exists here, so a run that followed the stored id would
  // filter the wrong drawable instead of failing.
  store({1, 5, 135.0, 20.0, 5, 0});
  const std::vector<unsigned char> stored = fake_host::stored_data()["plug_in_emboss"];

  // Uses other values on drawable 5. If they were stored, the next run would apply azimuth 10 and
  // depth 3 in place of 135 and 5.
  EXPECT_EQ(run(call_args(1, 10, 80, 3, 1, 5), 7), RESULT_SUCCESS);
  EXPECT_EQ(fake_host::stored_data()["plug_in_emboss"], stored);
  EXPECT_EQ(run(call_args(2, 0, 0, 0, 0, DRAWABLE), 3), RESULT_SUCCESS);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, expected);
}

}  // namespace
