#include <vorn.h>

#include "emboss_plug_in.h"

// The one record the host library reads: no start-up or shut-down hook.
extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, emboss_register, emboss_run};
