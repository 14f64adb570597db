// The PNG encoder proper, writing the file in order to a sink: the signature and header,
// one IDAT chunk per strip as its strip is done, the end chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "pngio.h"

namespace pngio::detail {

using Piece = std::span<const uint8_t>;
// Receives consecutive pieces of the file; throws to abandon the encoding.
using Sink = std::function<void(std::span<const Piece> pieces)>;

// Throws Error naming NAME when IMAGE's layout or OPTIONS are unusable, before writing.
// on_rows is told the rows whose bytes the sink has got.
void encode(const std::string &name, const ImageView &image, const WriteOptions &options,
            const Sink &sink, const RowsDone &on_rows = {});

}  // namespace pngio::detail
