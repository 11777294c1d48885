#include "platform/script/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define JW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JW_ASAN 1
#endif
#endif
#ifdef JW_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace jw::script {

constinit thread_local std::uintptr_t tStackGuard = UINTPTR_MAX;

namespace {

// AddressSanitizer keeps the bounds of the stack it runs on; it must hear of every switch, or it
// takes the other stack's frames for wild memory (an exception thrown on the script stack would
// unpoison, or complain about, the wrong range).
#ifdef JW_ASAN
void StartSwitch(void** fakeStack, const void* bottom, std::size_t size) {
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
}
void FinishSwitch(void* fakeStack, const void** bottom, std::size_t* size) {
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
}
void Unpoison(const void* p, std::size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void StartSwitch(void**, const void*, std::size_t) {}
void FinishSwitch(void*, const void**, std::size_t*) {}
void Unpoison(const void*, std::size_t) {}
#endif

constexpr std::size_t kMiB = std::size_t{1} << 20;
// What a script stack offers. 64 MiB hold tens of thousands of script calls.
constexpr std::size_t kScriptStackBytes = 64 * kMiB;
// Left free below the deepest script frame, for host code called from it (a query, a dialog)
// and for the interpreter's own frames between two checks.
constexpr std::size_t kReserve = kMiB;
// The script stack's guard steps down by this much, so that we learn how deep a run went
// (and can give the pages back) without bookkeeping on every call.
constexpr std::size_t kStep = 4 * kMiB;
// What a run may leave touched on the script stack; pages below go back after a deeper run.
constexpr std::size_t kKeep = 16 * kMiB;

struct ThreadStack {
    std::uintptr_t threadGuard = 0;
    // the script stack: [base, top), its lowest page a guard page
    char* base = nullptr;
    std::uintptr_t top = 0;
    std::uintptr_t limit = 0;  // the lowest guard value on it
    std::uintptr_t mark = 0;   // lowest guard reached in the current stay
    bool onScriptStack = false;
    ucontext_t caller{}, callee{};
    void (*fn)(void*) = nullptr;
    void* ctx = nullptr;
    std::exception_ptr error;
    // the thread's own stack as the sanitizer knows it, for the switch back
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;

    ~ThreadStack() {
        if (!base) return;
        // the frame the script stack was left in stays poisoned; the range may be mapped again
        Unpoison(base, kScriptStackBytes);
        munmap(base, kScriptStackBytes);
    }
};

thread_local std::unique_ptr<ThreadStack> tStack;

std::size_t PageSize() {
    static const std::size_t n = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return n;
}

// The guard of the thread's own stack: leave a quarter of it (at most the reserve) free.
std::uintptr_t ThreadGuard(std::uintptr_t frame) {
    pthread_attr_t attr;
    void* addr = nullptr;
    std::size_t size = 0;
    bool known = pthread_getattr_np(pthread_self(), &attr) == 0;
    if (known) {
        known = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size;
        pthread_attr_destroy(&attr);
    }
    auto low = reinterpret_cast<std::uintptr_t>(addr);
    if (!known || frame < low || frame >= low + size)
        // a stack we cannot measure (a coroutine of the host): use little of it
        return frame > 256 * 1024 ? frame - 256 * 1024 : 0;
    std::size_t margin = std::min(kReserve, std::max<std::size_t>(size / 4, 16 * 1024));
    return low + margin;
}

ThreadStack& State(std::uintptr_t frame) {
    if (!tStack) {
        tStack = std::make_unique<ThreadStack>();
        tStack->threadGuard = ThreadGuard(frame);
        tStackGuard = tStack->threadGuard;
    }
    return *tStack;
}

void Trampoline() {
    ThreadStack& s = *tStack;
    FinishSwitch(nullptr, &s.callerBottom, &s.callerSize);
    try {
        s.fn(s.ctx);
    } catch (...) {
        s.error = std::current_exception();
    }
    // this context is never resumed: no fake stack to keep
    StartSwitch(nullptr, s.callerBottom, s.callerSize);
    swapcontext(&s.callee, &s.caller);
}

}  // namespace

StackCheck CheckStack(std::uintptr_t frame) {
    ThreadStack& s = State(frame);
    if (frame >= tStackGuard) return StackCheck::Fine;
    if (!s.onScriptStack) return StackCheck::Move;
    while (frame < tStackGuard && tStackGuard > s.limit) {
        tStackGuard = std::max(s.limit, tStackGuard > kStep ? tStackGuard - kStep : 0);
        s.mark = tStackGuard;
    }
    return frame >= tStackGuard ? StackCheck::Fine : StackCheck::Exhausted;
}

void RunOnScriptStack(void (*fn)(void*), void* ctx) {
    ThreadStack& s = State(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    if (s.onScriptStack) {
        fn(ctx);
        return;
    }
    const std::size_t page = PageSize();
    if (!s.base) {
        void* p = mmap(nullptr, kScriptStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        s.base = static_cast<char*>(p);
        mprotect(s.base, page, PROT_NONE);  // a runaway below the reserve faults, never corrupts
        s.top = reinterpret_cast<std::uintptr_t>(s.base) + kScriptStackBytes;
        s.limit = reinterpret_cast<std::uintptr_t>(s.base) + page + kReserve;
    }
    getcontext(&s.callee);
    s.callee.uc_stack.ss_sp = s.base;
    s.callee.uc_stack.ss_size = kScriptStackBytes;
    s.callee.uc_link = nullptr;
    makecontext(&s.callee, Trampoline, 0);
    s.fn = fn;
    s.ctx = ctx;
    s.error = nullptr;
    s.onScriptStack = true;
    const std::uintptr_t saved = tStackGuard;
    tStackGuard = s.top - kStep;
    s.mark = tStackGuard;
    void* fakeStack = nullptr;
    StartSwitch(&fakeStack, s.base, kScriptStackBytes);
    swapcontext(&s.caller, &s.callee);
    FinishSwitch(fakeStack, nullptr, nullptr);
    s.onScriptStack = false;
    tStackGuard = saved;
    // a very deep run leaves its pages behind: give them back
    if (s.mark < s.top - kKeep) {
        std::uintptr_t from = reinterpret_cast<std::uintptr_t>(s.base) + page;
        madvise(reinterpret_cast<void*>(from), s.top - kKeep - from, MADV_DONTNEED);
    }
    std::exception_ptr e = std::move(s.error);
    s.error = nullptr;
    if (e) std::rethrow_exception(e);
}

std::size_t ScriptStackSize() { return kScriptStackBytes; }

}  // namespace jw::script
