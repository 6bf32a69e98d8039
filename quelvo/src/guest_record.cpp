/*
 * Ends the process through fatal_error, printing the rejected record's address and size in hex.
 */
#include "quelvo/src/guest_record.h"

#include "quelvo/src/callbacks.h"

namespace quelvo {

void invalid_record_address(std::uint32_t address, std::uint32_t size) {
    fatal_error("[quelvo] guest record at %08X (%X bytes) lies outside guest memory\n", address, size);
}

}  // namespace quelvo
