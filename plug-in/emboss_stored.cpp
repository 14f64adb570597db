#include "emboss_plug_in.h"

bool emboss_get_stored(EmbossParams *params) {
  // A record of another size (another version, or bytes written under this key by someone
  // else) would overrun the record or fill it with misplaced fields.
  if (vorn_get_data_size(EMBOSS_DATA_KEY) != EMBOSS_PARAMS_SIZE) return false;
  vorn_get_data(EMBOSS_DATA_KEY, params);
  return true;
}
