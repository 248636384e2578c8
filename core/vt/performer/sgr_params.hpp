// The parameter groups of CSI ... m, walked into SGR attributes or straight into the cursor's pen.
#pragma once

#include "vt/crosswords/grid.hpp"
#include "vt/crosswords/sgr.hpp"
#include "vt/performer/params.hpp"

namespace kel {

namespace sgr_detail {
void log_bad_group(const Params& params);
}  // namespace sgr_detail

// Walks every group of a CSI ... m sequence and hands each good one to
// `handler.terminal_attribute(Attr)` at once; a bad group is logged and skipped. Each kind known
// here has its own call, so an inlined handler needs no switch on it.
template <class Handler>
void attrs_from_sgr_parameters(const Params& params, Handler& handler) {
  using namespace sgr_detail;
  using K = Attr::Kind;
  const Params::Iterator end = params.end();
  for (Params::Iterator it = params.begin(); it != end;) {
    const auto group = *it++;
    const uint32_t v = group[0];
    if (group.size() == 1) {
      if (v == 0) {
        handler.terminal_attribute(Attr::of(K::Reset));
      } else if (v < 30) {
        if (kLowKinds[v] < 0) goto bad;
        handler.terminal_attribute(Attr::of(K(kLowKinds[v])));
      } else if (v == 38 || v == 48 || v == 58) {  // first: the commonest in coloured output
        const uint32_t key = semicolon_color([&]() -> int32_t { return it == end ? -1 : (*it++)[0]; });
        if (key == 0) goto bad;
        if (v == 38) {
          handler.terminal_attribute(Attr{K::Foreground, key});
        } else if (v == 48) {
          handler.terminal_attribute(Attr{K::Background, key});
        } else {
          handler.terminal_attribute(Attr{K::UnderlineColor, key});
        }
      } else if (v <= 37) {
        handler.terminal_attribute(Attr{K::Foreground, named_key(v - 30)});
      } else if (v >= 40 && v <= 47) {
        handler.terminal_attribute(Attr{K::Background, named_key(v - 40)});
      } else if (v >= 90 && v <= 97) {
        handler.terminal_attribute(Attr{K::Foreground, named_key(v - 90 + 8)});
      } else if (v >= 100 && v <= 107) {
        handler.terminal_attribute(Attr{K::Background, named_key(v - 100 + 8)});
      } else if (v == 39) {
        handler.terminal_attribute(Attr{K::Foreground, named_key(uint32_t(NamedColor::Foreground))});
      } else if (v == 49) {
        handler.terminal_attribute(Attr{K::Background, named_key(uint32_t(NamedColor::Background))});
      } else if (v == 59) {
        handler.terminal_attribute(Attr{K::UnderlineColor, 0});
      } else {
        goto bad;
      }
    } else if (v == 4) {
      handler.terminal_attribute(underline_style(group));
    } else if (v == 38 || v == 48 || v == 58) {
      const Attr attr{color_kind(uint16_t(v)), colon_color(group)};
      if (attr.color_key == 0) goto bad;
      handler.terminal_attribute(attr);
    } else {
      goto bad;
    }
    continue;
  bad:
    log_bad_group(params);
  }
}

// What attrs_from_sgr_parameters does with a PenWriter, one table load per group of one value
// instead of a chain of tests on it.
inline void sgr_to_pen(const Params& params, Cursor& cursor) {
  using namespace sgr_detail;
  const uint16_t* v = params.values().data();
  const size_t n = params.size();
  // In locals, which the call that logs a bad group cannot change: nothing is reloaded after it.
  StyleKey pen = cursor.pen;
  Square template_cell = cursor.template_cell;
  bool dirty = cursor.style_dirty;
  size_t i = 0;
  const auto next = [&]() -> int32_t {
    if (i == n) return -1;
    const int32_t x = v[i];
    i += params.group_length(i);
    return x;
  };
  while (i < n) {
    const uint32_t x = v[i];
    const size_t len = params.group_length(i);
    i += len;
    Single kind = Single::Edit;
    if (len == 1) {
      kind = single_group(x, next, pen);
      if (kind == Single::Bad) goto bad;
    } else if (x == 4) {
      apply_edit(pen, kPenEdits[size_t(underline_style({v + i - len, len}).kind)]);
    } else if (x == 38 || x == 48 || x == 58) {
      const uint32_t key = colon_color({v + i - len, len});
      if (key == 0) goto bad;
      apply_edit(pen, color_edit(kSingleEdits[x], key));
    } else {
      goto bad;
    }
    if (kind == Single::Reset) template_cell = template_cell.with_style_id(0);
    dirty = kind != Single::Reset;
    continue;
  bad:
    log_bad_group(params);
  }
  pen.hi &= ~kResetMark;
  cursor.pen = pen;
  cursor.template_cell = template_cell;
  cursor.style_dirty = dirty;
}

}  // namespace kel
