// Registration of generated code's frame descriptions with the platform's unwinder.
#pragma once

namespace Zovigen::jit {

// `frames` is a CIE followed by FDEs and a zero terminator; it must stay in place until
// deregistered.
void register_unwind_info(void* frames);
void deregister_unwind_info(void* frames);

}  // namespace Zovigen::jit
