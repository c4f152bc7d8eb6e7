// Runs a function when the scope ends, on every path out of it, unless dismissed first:
//
//     ScopeExit removeScratch([&] { (void)removeAll(scratch); });
//     ...
//     removeScratch.dismiss();  // handed over; keep it
#pragma once

#include <utility>

namespace ov {

template <class F>
class [[nodiscard]] ScopeExit {
  public:
    explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
    ~ScopeExit() {
        if (armed_) fn_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    void dismiss() { armed_ = false; }

  private:
    F fn_;
    bool armed_ = true;
};

}  // namespace ov
