/*
 * Gives uploaded images a content id by hashing their kind, size and pixels, and stamps uploads
 * from the monotonic clock.
 */
#include "renderer/graphic_data.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <ctime>

namespace kel::renderer {

namespace {

template <class T>
void put_le(XXH64_state_t* state, T value) {
  uint8_t bytes[sizeof(T)];
  // Lowest byte first whatever the host's byte order, so the same image gets the same id on every
  // machine.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
  XXH64_update(state, bytes, sizeof bytes);
}

}  // namespace

Handle Handle::from_data(Data data) {
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  // Null bytes count as length 0, so they hash like an empty vector.
  const size_t n = data.bytes ? data.bytes->size() : 0;
  put_le<uint64_t>(&state, data.kind);
  put_le<uint32_t>(&state, data.width);
  put_le<uint32_t>(&state, data.height);
  put_le<uint64_t>(&state, n);
  if (n) XXH64_update(&state, data.bytes->data(), n);
  const uint64_t id = XXH64_digest(&state);
  return Handle{std::move(data), id};
}

UploadTime UploadTime::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return UploadTime{uint64_t(ts.tv_sec), uint32_t(ts.tv_nsec)};
}

}  // namespace kel::renderer
