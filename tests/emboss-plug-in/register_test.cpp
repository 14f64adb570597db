/*
 * Checks the plug-in's entry table and its registration against the host double, with no host
 * process started. The second test resets the double, lets emboss_register install the procedure
 * and reads it back twice: as the stored texts and argument lists, and as the numbers passed in
 * the install call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emboss_plug_in.h"
#include "fake_host.h"

namespace {

TEST(PlugInInfo, RegistrationAndRunEntriesOnly) {
  EXPECT_EQ(PLUG_IN_INFO.init_proc, nullptr);
  EXPECT_EQ(PLUG_IN_INFO.quit_proc, nullptr);
  EXPECT_EQ(PLUG_IN_INFO.query_proc, &emboss_register);
  EXPECT_EQ(PLUG_IN_INFO.run_proc, &emboss_run);
}

TEST(Register, InstallsTheProcedureWithItsSevenArguments) {
  fake_host::reset();
  emboss_register();

  // Fatal, because the next line takes a reference to element 0.
  ASSERT_EQ(fake_host::procedures().size(), 1u);
  const fake_host::Procedure &p = fake_host::procedures()[0];
  EXPECT_EQ(p.name, "plug_in_emboss");
  EXPECT_EQ(p.blurb, "Emboss filter");
  EXPECT_EQ(p.help,
            "Emboss or Bumpmap the given drawable, specifying the angle and elevation for the "
            "light source.");
  EXPECT_EQ(p.menu_path, "<Image>/Filters/Distorts/Emboss");
  EXPECT_EQ(p.image_types, "RGB");
  EXPECT_EQ(p.kind, PROC_KIND_PLUGIN);
  // These three texts may change freely but must not be empty.
  EXPECT_FALSE(p.author.empty());
  EXPECT_FALSE(p.copyright.empty());
  EXPECT_FALSE(p.date.empty());
  EXPECT_TRUE(p.returns.empty());

  struct Arg {
    int32_t type;
    std::string name, description;
    bool operator==(const Arg &) const = default;
  };
  // Type, name and description come from three parallel lists; joined by index, they are compared
  // in order, so swapped arguments fail too.
  std::vector<Arg> args;
  for (size_t i = 0; i < p.args.size(); ++i)
    args.push_back({p.args[i].type, p.arg_names[i], p.arg_descriptions[i]});
  const std::vector<Arg> expected = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
      {ARG_FLOAT, "azimuth", "The Light Angle (degrees)"},
      {ARG_FLOAT, "elevation", "The Elevation Angle (degrees)"},
      {ARG_INT32, "depth", "The Filter Width"},
      {ARG_INT32, "embossp", "Emboss or Bumpmap"},
  };
  EXPECT_TRUE(args == expected);
  // kind, argument count, return count
  EXPECT_EQ(fake_host::calls_named("vorn_install_procedure").at(0).args,
            (std::vector<double>{1, 7, 0}));
}

}  // namespace
