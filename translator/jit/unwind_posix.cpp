#include "translator/jit/unwind.h"

extern "C" {
void __register_frame(void* begin);
void __deregister_frame(void* begin);
}

namespace Zovigen::jit {

// The unwinder of the GNU runtime takes the whole list of entries.
void register_unwind_info(void* frames) { __register_frame(frames); }
void deregister_unwind_info(void* frames) { __deregister_frame(frames); }

}  // namespace Zovigen::jit
