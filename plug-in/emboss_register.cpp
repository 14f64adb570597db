/*
 * Describes the filter to the host: a table of arguments, and the one call that installs the
 * procedure with it.
 */
#include "emboss_plug_in.h"

// The run code reads arguments by position, so order and types must match it: entry 3 is read as a
// float azimuth, entry 5 as an integer depth.
const ProcParamDef EMBOSS_ARGS[EMBOSS_ARG_COUNT] = {
    {ARG_INT32, "run_mode", "Interactive, non-interactive"},
    {ARG_IMAGE, "img", "The Image"},
    {ARG_DRAWABLE, "drw", "The Drawable"},
    {ARG_FLOAT, "azimuth", "The Light Angle (degrees)"},
    {ARG_FLOAT, "elevation", "The Elevation Angle (degrees)"},
    {ARG_INT32, "depth", "The Filter Width"},
    {ARG_INT32, "embossp", "Emboss or Bumpmap"},
};

void emboss_register() {
  vorn_install_procedure(
      EMBOSS_DATA_KEY, "Emboss filter",
      "Emboss or Bumpmap the given drawable, specifying the angle and elevation for the light "
      "source.",
      "The vorn-emboss developers", "The vorn-emboss developers", "2024",
      "<Image>/Filters/Distorts/Emboss", "RGB", PROC_KIND_PLUGIN, EMBOSS_ARG_COUNT, 0, EMBOSS_ARGS,
      nullptr);
}
