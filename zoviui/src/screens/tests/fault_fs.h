// A fault-injecting layer over the C library's folder-changing calls (rename, renameat, remove,
// unlink, unlinkat, link, linkat), for tests: hard links refused as on a file system without them, and one chosen call
// failed or the process ended at it as by a kill. Calls pass through untouched until armed.
#pragma once

namespace faultfs {

// Hard links fail with EPERM, as on FAT32 and exFAT.
void refuse_hard_links(bool on);
// From now on the n-th folder-changing call (1-based) fails with EIO, or, with `die`, ends the
// process there at once with exit status 9; 0 disarms. Resets the count.
void arm(int n, bool die);
// The folder-changing calls made since the last arm.
int calls();

}  // namespace faultfs
