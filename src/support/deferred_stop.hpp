#pragma once
// A stop that a step of a parallel pass meets, but that must come later,
// where one step after the other would have met it: kept by the step, then
// raised in order by the thread that takes the steps in turn.

#include <exception>

namespace quivant {

class DeferredStop {
 public:
  // Inside a catch block: keeps the exception being handled, unless one is
  // kept already (the first one counts).
  void keep() {
    if (!failure_) failure_ = std::current_exception();
  }
  explicit operator bool() const { return failure_ != nullptr; }
  // Forgets it, for the next use of the step's buffer.
  void clear() { failure_ = nullptr; }
  // Raises the kept stop, if there is one.
  void raise() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

}  // namespace quivant
