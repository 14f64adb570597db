// query.h: the host's side of the query conversation: a plug-in started in query mode
// tells its procedures.
#pragma once

#include <string>
#include <vector>

#include "plug_in_process.h"
#include "procedure.h"

namespace vorn {

// Starts path in query mode and collects its registrations. HOST_SHORT tells when it could
// not be started for want of the host's own resources, which says nothing of the plug-in.
bool query_plug_in(const std::string &path, const PlugInSettings &settings,
                   std::vector<Procedure> &out, std::string &error, bool &host_short);

}  // namespace vorn
