// A vector lent from a per-thread pool for one scope: the temporary lists of a layout pass,
// made again every pass and in nested calls, keep their room instead of being allocated anew.
#pragma once

#include <utility>
#include <vector>

namespace uie {

template <typename T>
class ScratchVector {
 public:
  ScratchVector() {
    std::vector<std::vector<T>>& pool = Pool();
    if (!pool.empty()) {
      items_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  ~ScratchVector() {
    items_.clear();
    Pool().push_back(std::move(items_));
  }
  ScratchVector(const ScratchVector&) = delete;
  ScratchVector& operator=(const ScratchVector&) = delete;

  std::vector<T>& operator*() { return items_; }
  const std::vector<T>& operator*() const { return items_; }
  std::vector<T>* operator->() { return &items_; }
  const std::vector<T>* operator->() const { return &items_; }

 private:
  static std::vector<std::vector<T>>& Pool() {
    thread_local std::vector<std::vector<T>> pool;
    return pool;
  }
  std::vector<T> items_;
};

}  // namespace uie
