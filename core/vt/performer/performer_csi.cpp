// Control sequences (ESC [ ... final): the final byte and the intermediates select an operation
// of the terminal; parameters are read group by group, first values only unless noted.
#include <array>

#include "support/log.hpp"
#include "vt/performer/sgr_params.hpp"
#include "vt/performer/performer.hpp"

namespace kel {
namespace {

// The first value of each parameter group.
class Args {
 public:
  explicit Args(const Params& params) {
    for (auto group : params) values_[count_++] = group[0];
  }
  size_t count() const { return count_; }
  std::span<const uint16_t> all() const { return {values_.data(), count_}; }
  // Parameter i (0-based); a missing group gives `fallback`.
  uint16_t or_zero(size_t i, uint16_t fallback = 0) const { return i < count_ ? values_[i] : fallback; }
  // Parameter i with default 1: a missing group and an explicit 0 both give 1.
  uint16_t count_arg(size_t i) const {
    const uint16_t v = or_zero(i);
    return v == 0 ? 1 : v;
  }
  bool has(size_t i) const { return i < count_; }

 private:
  // Only the first count_ entries are written; the rest are never read.
  std::array<uint16_t, Params::kMaxParams> values_;
  size_t count_ = 0;
};

}  // namespace

// SGR.
void Performer::select_graphic_rendition(const Params& params) { sgr_to_pen(params, term_.grid.cursor); }

void Performer::csi_dispatch_logged(const Params& params, std::string_view intermediates, bool ignoring,
                                    char action) {
  log::debug("[csi_dispatch] {} {:?}", params, action);
  auto unhandled = [&] {
    static log::Throttle flood;
    flood.warn("[csi_dispatch] params={}, intermediates={:?}, should_ignore={}, action={:?}", params, intermediates,
              ignoring, action);
  };
  if (ignoring || intermediates.size() > 2) return unhandled();
  const bool none = intermediates.empty();
  // The commonest sequence by far reads its groups itself.
  if (action == 'm' && none) {  // SGR
    if (log::threshold() > log::Level::trace) return select_graphic_rendition(params);
    return attrs_from_sgr_parameters(params, term_);
  }

  const Args args(params);
  const uint16_t p1 = args.count_arg(0);
  Crosswords& t = term_;
  const Column column = t.grid.cursor.point.column;

  switch (action) {
    case '@':  // ICH
      if (!none) break;
      return t.insert_blank(p1);
    case 'A':  // CUU
      if (!none) break;
      return t.go_to(t.moved_line(-int64_t(p1)), column);
    case 'B':  // CUD
      if (!none) break;
      return t.go_to(t.moved_line(int64_t(p1)), column);
    case 'e':  // VPR
      if (!none) break;
      return t.go_to(t.origin_relative_line() + Line(p1), column);
    case 'C':  // CUF
    case 'a':  // HPR
      if (!none) break;
      return t.move_forward(p1);
    case 'D':  // CUB
      if (!none) break;
      return t.move_backward(p1);
    case 'E':  // CNL
      if (!none) break;
      return t.go_to(t.moved_line(int64_t(p1)), 0);
    case 'F':  // CPL
      if (!none) break;
      return t.go_to(t.moved_line(-int64_t(p1)), 0);
    case 'G':  // CHA
    case '`':  // HPA
      if (!none) break;
      return t.go_to(t.origin_relative_line(), size_t(p1) - 1);
    case 'H':  // CUP
    case 'f':  // HVP
      if (!none) break;
      return t.go_to(Line(p1) - 1, size_t(args.count_arg(1)) - 1);
    case 'I':  // CHT
      if (!none) break;
      return t.move_forward_tabs(p1);
    case 'J': {  // ED
      const uint16_t mode = args.or_zero(0);
      if (!none || mode > 3) break;
      return t.clear_screen(ClearMode(mode));
    }
    case 'K': {  // EL
      const uint16_t mode = args.or_zero(0);
      if (!none || mode > 2) break;
      return t.clear_line(LineClearMode(mode));
    }
    case 'L': {  // IL
      if (!none) break;
      const Line line = t.grid.cursor.point.line;
      if (t.scroll_region.start <= line && line < t.scroll_region.end) t.scroll_down_relative(line, p1);
      return;
    }
    case 'M':  // DL
      if (!none) break;
      return t.delete_lines(p1);
    case 'P':  // DCH
      if (!none) break;
      return t.delete_chars(p1);
    case 'S':  // SU; ? XTSMGRAPHICS
      if (none) return t.scroll_up_relative(t.scroll_region.start, p1);
      if (intermediates == "?") return t.graphics_attribute(args.or_zero(0), args.or_zero(1));
      break;
    case 'T':  // SD
      if (!none) break;
      return t.scroll_down_relative(t.scroll_region.start, p1);
    case 'W':  // ? DECST8C
      // DECST8C (reset tab stops to every 8 columns) is accepted and left alone.
      if (intermediates == "?" && args.or_zero(0) == 5) return;
      break;
    case 'X':  // ECH
      if (!none) break;
      return t.erase_chars(p1);
    case 'Z':  // CBT
      if (!none) break;
      return t.move_backward_tabs(p1);
    case 'b':  // REP
      if (!none) break;
      return t.repeat_preceding_char(
          proc_.last_char != 0 ? std::optional<char32_t>(proc_.last_char) : std::nullopt, p1);
    case 'c':  // DA1; > DA2; = DA3
      if (args.or_zero(0) != 0) break;
      return t.identify_terminal(none ? std::nullopt : std::optional<char>(intermediates[0]));
    case 'd':  // VPA
      if (!none) break;
      return t.go_to(Line(p1) - 1, column);
    case 'g': {  // TBC
      if (!none) break;
      const uint16_t mode = args.or_zero(0);
      if (mode == 0) return t.clear_tabs(TabClearMode::Current);
      if (mode == 3) return t.clear_tabs(TabClearMode::All);
      break;
    }
    case 'h':  // SM; ? DECSET
    case 'l': {  // RM; ? DECRST
      const bool set = action == 'h';
      if (none) {
        for (uint16_t v : args.all()) set ? t.set_mode(Mode::from_number(v)) : t.unset_mode(Mode::from_number(v));
        return;
      }
      if (intermediates != "?") break;
      for (uint16_t v : args.all()) {
        const PrivateMode mode = PrivateMode::from_number(v);
        if (mode == PrivateMode::Named(NamedPrivateMode::SyncUpdate)) {
          // The update's state is the processor's: its deadline, not a bit of the mode word.
          if (set) {
            log::trace("Setting private mode: {}", "SyncUpdate");
            proc_.sync.deadline = proc_.now() + Processor::kSyncTimeout;
          } else {
            log::trace("Unsetting private mode: {}", "SyncUpdate");
            proc_.sync.deadline.reset();
          }
          continue;
        }
        set ? t.set_private_mode(mode) : t.unset_private_mode(mode);
      }
      return;
    }
    case 'k':  // SP SCP
      // Select character path: accepted and ignored within its range.
      if (intermediates == " " && args.or_zero(0) <= 2 && args.or_zero(1) <= 2) return;
      break;
    case 'm':  // > XTMODKEYS
      if (intermediates == ">" && args.or_zero(0) == 4 && args.or_zero(1) <= 2) {
        return t.set_modify_other_keys(uint8_t(args.or_zero(1)));
      }
      break;
    case 'n':  // DSR
      if (!none) break;
      return t.device_status(args.or_zero(0));
    case 'p':  // $ DECRQM; ?$ DECRQM (private)
      if (intermediates == "$") return t.report_mode(Mode::from_number(args.or_zero(0)));
      if (intermediates == "?$") return t.report_private_mode(PrivateMode::from_number(args.or_zero(0)));
      break;
    case 'q':  // SP DECSCUSR; > XTVERSION
      if (intermediates == " ") {
        switch (args.or_zero(0)) {
          case 0: return t.set_cursor_style(std::nullopt, false);
          case 1: return t.set_cursor_style(CursorShape::Block, true);
          case 2: return t.set_cursor_style(CursorShape::Block, false);
          case 3: return t.set_cursor_style(CursorShape::Underline, true);
          case 4: return t.set_cursor_style(CursorShape::Underline, false);
          case 5: return t.set_cursor_style(CursorShape::Beam, true);
          case 6: return t.set_cursor_style(CursorShape::Beam, false);
          default: break;
        }
        break;
      }
      if (intermediates == ">" && args.or_zero(0) == 0) return t.report_version();
      break;
    case 'r': {  // DECSTBM
      if (!none) break;
      const uint16_t bottom = args.or_zero(1);
      return t.set_scrolling_region(p1, bottom == 0 ? std::nullopt : std::optional<size_t>(bottom));
    }
    case 's':  // SCOSC
      if (!none) break;
      return t.save_cursor_position();
    case 't':  // XTWINOPS
      if (!none) break;
      switch (args.or_zero(0)) {
        case 14: return t.text_area_size_pixels();
        case 16: return t.cells_size_pixels();
        case 18: return t.text_area_size_chars();
        case 22: return t.push_title();
        case 23: return t.pop_title();
        default: break;
      }
      break;
    case 'u':  // SCORC; < > = ? keyboard flags: pop, push, set, query
      if (none) return t.restore_cursor_position();
      if (intermediates == "<") return t.pop_keyboard_modes(p1);
      if (intermediates == "=") {
        const uint16_t how = args.or_zero(1);
        const auto behaviour = how == 2   ? KeyboardModeBehaviour::Union
                               : how == 3 ? KeyboardModeBehaviour::Difference
                                          : KeyboardModeBehaviour::Replace;
        return t.set_keyboard_mode(uint8_t(args.or_zero(0) & 0x1F), behaviour);
      }
      if (intermediates == ">") return t.push_keyboard_mode(uint8_t(args.or_zero(0) & 0x1F));
      if (intermediates == "?") return t.report_keyboard_mode();
      break;
    default:
      break;
  }
  unhandled();
}

}  // namespace kel
