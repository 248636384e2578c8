#include "vt/performer/parser.hpp"

#include "support/log.hpp"

namespace kel {
namespace {

// A spilled buffer up to this size is kept for the next long string; a larger one goes back.
constexpr std::size_t kKeptOscCapacity = 64 * 1024;

}  // namespace

void OscBuffer::clear() {
  len_ = 0;
  spilled_ = false;
  if (heap_.capacity() > kKeptOscCapacity) {
    std::vector<std::uint8_t>().swap(heap_);
  } else {
    heap_.clear();
  }
}

void OscBuffer::append_slow(const std::uint8_t* bytes, std::size_t n) {
  if (!spilled_) {
    heap_.reserve(std::max<std::size_t>(2 * kInlineBytes, len_ + n));
    heap_.assign(inline_.data(), inline_.data() + len_);
    spilled_ = true;
  }
  heap_.insert(heap_.end(), bytes, bytes + n);
  len_ = heap_.size();
}

Parser::Parser(ParserLimits limits) : limits_(limits), codepoints_(kMaxTextChunk) {}

void Parser::osc_overflow() {
  log::warn("[parser] OSC string longer than {} bytes dropped", limits_.max_osc_bytes);
  osc_raw_.clear();
  osc_num_params_ = 0;
  osc_param_start_ = 0;
  osc_dropping_ = true;
}

void Parser::apc_overflow(std::vector<std::uint8_t>& buffer) {
  log::warn("[parser] APC string longer than {} bytes dropped", limits_.max_apc_bytes);
  std::vector<std::uint8_t>().swap(buffer);
  apc_dropping_ = true;
}

}  // namespace kel
