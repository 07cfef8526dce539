// A set of device-type codes as inclusive ranges: the form every code list of the system takes.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace isp {

struct CodeRange {
  uint16_t first, last;
};

// A set of device-type codes as up to 48 inclusive ranges.
class CodeSet {
 public:
  static constexpr int kMaxRanges = 48;

  constexpr CodeSet(std::initializer_list<CodeRange> ranges) {
    for (const CodeRange& r : ranges) ranges_[count_++] = r;
  }
  constexpr bool has(uint16_t code) const {
    for (int i = 0; i < count_; ++i) {
      if (code >= ranges_[i].first && code <= ranges_[i].last) return true;
    }
    return false;
  }
  // Calls f(code) for every code, in range order.
  template <typename F>
  constexpr void ForEach(F&& f) const {
    for (int i = 0; i < count_; ++i) {
      for (unsigned c = ranges_[i].first; c <= ranges_[i].last; ++c) f(uint16_t(c));
    }
  }
  // The highest code of the set; 0 for an empty set.
  constexpr uint16_t last() const {
    uint16_t highest = 0;
    for (int i = 0; i < count_; ++i) {
      if (ranges_[i].last > highest) highest = ranges_[i].last;
    }
    return highest;
  }
  constexpr int size() const {
    int n = 0;
    for (int i = 0; i < count_; ++i) n += ranges_[i].last - ranges_[i].first + 1;
    return n;
  }

 private:
  std::array<CodeRange, kMaxRanges> ranges_{};
  int count_ = 0;
};

}  // namespace isp
