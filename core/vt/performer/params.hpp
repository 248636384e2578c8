// Numeric parameters of a CSI or DCS sequence, grouped with their ':' sub-parameters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

namespace kel {

class Params {
 public:
  // Enough for the longest SGR in use (several colour groups in one sequence); more sets the
  // ignoring flag of the sequence.
  static constexpr std::size_t kMaxParams = 32;
  // DEC STD 070 asks for at least 16384; 65535 is what xterm supports.
  static constexpr std::uint16_t kMaxParamValue = 65535;

  // Iterates groups: each item is the parameter followed by its sub-parameters.
  class Iterator {
   public:
    using value_type = std::span<const std::uint16_t>;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Params* params, std::size_t index) : params_(params), index_(index) {}
    value_type operator*() const {
      return {params_->values_.data() + index_, params_->group_lengths_[index_]};
    }
    Iterator& operator++() {
      index_ += params_->group_lengths_[index_];
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const Params* params_ = nullptr;
    std::size_t index_ = 0;
  };

  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, len_}; }

  // Number of values, sub-parameters included (0-32).
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool is_full() const { return len_ == kMaxParams; }
  // Every value in arrival order, groups flattened.
  std::span<const std::uint16_t> values() const { return {values_.data(), len_}; }
  // The length of the group whose first value is value i.
  std::size_t group_length(std::size_t i) const { return group_lengths_[i]; }
  std::size_t group_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < len_; i += group_lengths_[i]) ++n;
    return n;
  }

  // Debug form: groups separated by ';', values inside a group by ':', e.g. [38:2:255:0:0;1].
  std::string to_string() const;

  // Building, used by the parser. Callers check is_full() first.
  void clear() {
    len_ = 0;
    current_subparams_ = 0;
  }
  // Closes the current group with `value` as its last value.
  void push(std::uint16_t value) {
    group_lengths_[len_ - current_subparams_] = static_cast<std::uint8_t>(current_subparams_ + 1);
    values_[len_++] = value;
    current_subparams_ = 0;
  }
  // Adds `value` to the current group and keeps it open for more sub-parameters.
  void extend(std::uint16_t value) {
    group_lengths_[len_ - current_subparams_] = static_cast<std::uint8_t>(current_subparams_ + 1);
    values_[len_++] = value;
    ++current_subparams_;
  }
  // The same for a builder that keeps the counts itself: value `i` (below kMaxParams) ends, for
  // now, the group that starts at `first`; set_size(n) then makes the n values the parameters.
  void store(std::size_t i, std::size_t first, std::uint16_t value) {
    group_lengths_[first] = static_cast<std::uint8_t>(i - first + 1);
    values_[i] = value;
  }
  void set_size(std::size_t n) {
    len_ = n;
    current_subparams_ = 0;
  }
  // The same for values without sub-parameters: value `i` is a group of its own.
  void store_ungrouped(std::size_t i, std::uint16_t value) {
    group_lengths_[i] = 1;
    values_[i] = value;
  }

 private:
  std::array<std::uint16_t, kMaxParams> values_{};
  // Length of each group, stored at the index of the group's first value.
  std::array<std::uint8_t, kMaxParams> group_lengths_{};
  std::size_t len_ = 0;
  std::size_t current_subparams_ = 0;
};

}  // namespace kel

template <>
struct fmt::formatter<kel::Params> : fmt::formatter<std::string> {
  auto format(const kel::Params& params, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(params.to_string(), ctx);
  }
};
