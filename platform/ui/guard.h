#pragma once
// The one guard every slot and timer handler of the program runs in: an exception that escapes
// the handler is shown in a message box with its own text, as the platform did, and never
// crosses the event loop.
#include <exception>
#include <functional>
#include <string>

namespace jw {

// Runs the handler; returns false when it ended with an exception (already shown).
bool RunGuarded(const std::function<void()>& handler) noexcept;

// A handler wrapped in the guard, for connecting to a signal.
template <class F>
auto Guarded(F f) {
    return [f = std::move(f)]() mutable { RunGuarded(f); };
}

// The text an exception shows ("" for none).
std::string ExceptionText(std::exception_ptr e);

}  // namespace jw
