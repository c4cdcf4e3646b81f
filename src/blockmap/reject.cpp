/*
 * Rounds bits up to whole bytes: 3 sectors, 9 bits, 2 bytes.
 */
#include "blockmap/reject.h"

namespace tarven {

uint64_t RejectSize(uint64_t sectors) { return (sectors * sectors + 7) / 8; }

}  // namespace tarven
