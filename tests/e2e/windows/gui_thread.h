// Runs code on the GUI thread from a test's driver thread. The call is a
// sent message, so it is served by whichever loop the GUI thread is in: the
// main loop, a dialog's or the system's move loop.
#pragma once

#include <optional>

#include "e2e_support.h"

namespace e2e {

class GuiThread {
 public:
  // Made on the GUI thread.
  GuiThread();
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  void Run(const std::function<void()>& work) const;
  template <class F>
  auto Get(F f) const {
    std::optional<decltype(f())> result;
    Run([&] { result.emplace(f()); });
    return *result;
  }

 private:
  HWND window_;
};

}  // namespace e2e
