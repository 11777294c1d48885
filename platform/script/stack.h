#pragma once
// The native stack under script code. Every script call compares its frame address with a
// per-thread guard. When the thread's own stack runs low, the rest of the recursion moves to a
// large stack the thread keeps for scripts (reserved, touched only as used); when that runs
// low too, the script gets "Stack overflow". Deep recursion thus ends in a script error, never
// in a crash, and shallow scripts never leave the thread's stack.
#include <cstddef>
#include <cstdint>

namespace jw::script {

// Frame addresses below this need the slow path (UINTPTR_MAX until the thread's first check).
extern constinit thread_local std::uintptr_t tStackGuard;

inline bool StackBelowGuard() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < tStackGuard;
}

enum class StackCheck {
    Fine,       // room enough where we are
    Move,       // the thread's own stack is low: continue on the script stack
    Exhausted,  // the script stack is low too
};
// The slow path of StackBelowGuard(), called with the caller's frame address.
StackCheck CheckStack(std::uintptr_t frame);

// Runs fn(ctx) on this thread's script stack and returns when it has; an exception fn throws
// is thrown again here.
void RunOnScriptStack(void (*fn)(void*), void* ctx);

// Bytes of the script stack (the deepest recursion a script gets beyond the thread's own).
std::size_t ScriptStackSize();

}  // namespace jw::script
