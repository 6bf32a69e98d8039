// The unwind information's ownership, the same on every system: it leaves the unwinder when it
// is destroyed or replaced, and moves with its records.
#include <utility>

#include "translator/jit/unwind.h"

namespace Zovigen::jit {

UnwindInfo::~UnwindInfo() { deregister(); }

UnwindInfo::UnwindInfo(UnwindInfo&& other) noexcept : records_(std::move(other.records_)) { other.records_.clear(); }

UnwindInfo& UnwindInfo::operator=(UnwindInfo&& other) noexcept {
    if (this != &other) {
        deregister();
        records_ = std::move(other.records_);
        other.records_.clear();
    }
    return *this;
}

}  // namespace Zovigen::jit
