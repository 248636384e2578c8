/*
 * Parses the given output into an in-memory terminal and takes one render state of it, all in the
 * constructor.
 */
#include "kitty_snapshot.hpp"

#include "capi/render_state.hpp"
#include "vt/performer/processor.hpp"

namespace orvanel::testing {

struct KittySnapshot::Parts {
  kel::RecordingListener recorder;  // first: the terminal keeps a pointer to it
  kel::TerminalHandle terminal;
  kel_render_state_t* state = nullptr;
};

KittySnapshot::KittySnapshot(size_t lines, size_t columns, std::string_view output) : parts_(std::make_unique<Parts>()) {
  // Pixel size follows the grid: 4 lines by 16 columns give 160 wide, 80 high.
  parts_->terminal = std::make_shared<kel::TerminalShared>(lines, columns, uint32_t(columns * 10),
                                                           uint32_t(lines * 20), 100, 1, parts_->recorder.listener());
  kel::Processor processor;
  {
    auto lock = parts_->terminal->mutex.lock();
    processor.advance(parts_->terminal->term, output);
  }
  parts_->state = kel::render_state_new(parts_->terminal);
  kel_render_state_update(parts_->state);
}

// The body runs before parts_ is destroyed, so the state goes while its terminal is still held.
KittySnapshot::~KittySnapshot() { kel_render_state_free(parts_->state); }

// Still owned by the snapshot, and dangling once that is destroyed.
kel_render_state_t* KittySnapshot::state() const { return parts_->state; }

}  // namespace orvanel::testing
