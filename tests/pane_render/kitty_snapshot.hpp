// A real terminal fed some output and a render state taken of it, kept in a file of its own:
// the core's headers and Qt's keywords do not mix.
#pragma once

#include <memory>
#include <string_view>

#include "capi/kel_render_state.h"

namespace orvanel::testing {

class KittySnapshot {
 public:
  // Cells of 10 x 20 pixels.
  KittySnapshot(size_t lines, size_t columns, std::string_view output);
  ~KittySnapshot();
  kel_render_state_t* state() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace orvanel::testing
