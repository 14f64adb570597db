// The plug-in shell: registration of "plug_in_emboss" and the dispatch of its runs.
#pragma once

#include <vorn.h>

#include "emboss_params.h"

// The key under which the host keeps the parameters of the last interactive run.
inline constexpr const char EMBOSS_DATA_KEY[] = "plug_in_emboss";

// The arguments "plug_in_emboss" registers, in order: run mode, image, drawable, then the
// four of EmbossParams.
inline constexpr int32_t EMBOSS_ARG_COUNT = 7;
extern const ProcParamDef EMBOSS_ARGS[EMBOSS_ARG_COUNT];

// Installs "plug_in_emboss" with EMBOSS_ARGS; the registration entry of PLUG_IN_INFO.
void emboss_register();

// The run entry of PLUG_IN_INFO: dispatches on the run mode (argument 0) and hands back one
// ARG_STATUS value in a module-level array.
void emboss_run(const char *procedure_name, int32_t arg_count, const ProcParam *args,
                int32_t *result_count, ProcParam **results);

// Run mode 0. Takes the zeroed record and the call's arguments; returns the run's status.
int32_t emboss_run_interactive(EmbossParams *params, int32_t arg_count, const ProcParam *args);

// Copies the stored record into params when the host holds exactly one record's bytes under
// EMBOSS_DATA_KEY; anything else counts as nothing stored and leaves params as it was.
// Returns whether a record was copied.
bool emboss_get_stored(EmbossParams *params);
