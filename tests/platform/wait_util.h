#pragma once
#include <chrono>
#include <thread>

namespace quaver::test {

// Polls until cond() holds; false only if it never does within a generous
// bound, which points at a hang rather than at slowness.
template <typename Cond>
bool eventually(Cond cond) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace quaver::test
