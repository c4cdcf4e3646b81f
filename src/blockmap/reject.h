#pragma once

#include <cstdint>

namespace tarven {

// Bytes of an all-zero REJECT for `sectors` sectors: one bit per ordered pair.
uint64_t RejectSize(uint64_t sectors);

}  // namespace tarven
