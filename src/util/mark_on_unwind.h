#pragma once

#include <exception>

namespace tesmar {

// Sets a flag when the scope it guards is left by an exception: a lock whose holder failed
// mid-update stays marked, so later users know the guarded value may be half-written.
class MarkOnUnwind {
 public:
  explicit MarkOnUnwind(bool& marked) : marked_(marked), exceptions_(std::uncaught_exceptions()) {}
  ~MarkOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) marked_ = true;
  }
  MarkOnUnwind(const MarkOnUnwind&) = delete;
  MarkOnUnwind& operator=(const MarkOnUnwind&) = delete;

 private:
  bool& marked_;
  int exceptions_;
};

}  // namespace tesmar
