// Drives a whole terminal through the processor with arbitrary output, once as it comes and once
// as the body of an OSC string, so that mutations stay inside the OSC command table and the DCS
// hooks. Checks what the rest of the terminal relies on after every chunk: caps hold, the cursor
// template never claims a link it does not have, and the reply formatters of queries work.
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/osc_payloads.hpp"
#include "vt/performer/processor.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void on_event(void*, kel::KelEvent&& event) {
  if (const auto* q = std::get_if<kel::event::ColorQuery>(&event)) {
    check(q->index < kel::kColorCount);
    const std::string reply = (*q->format)(kel::ColorRgb{1, 2, 3});
    check(reply.starts_with("\x1b]") && (reply.ends_with("\x07") || reply.ends_with("\x1b\\")));
  } else if (const auto* c = std::get_if<kel::event::ClipboardLoad>(&event)) {
    check(c->kind <= 1);
    const std::string reply = (*c->format)("text");
    check(reply.starts_with("\x1b]52;"));
  } else if (const auto* s = std::get_if<kel::event::ClipboardStore>(&event)) {
    check(s->kind <= 1);
  }
}

void check_terminal(const kel::Crosswords& term) {
  check(term.title.size() <= kel::osc::kMaxTitleBytes);
  check(term.user_vars.size() <= kel::osc::kMaxUserVars);
  for (size_t i = kel::kCursorColorIndex + 1; i < kel::kColorCount; ++i) check(!term.colors[i]);
  const kel::Square tmpl = term.grid.cursor.template_cell;
  if (tmpl.has_hyperlink_mark()) {
    const kel::Extras* extras = term.grid.extras.get(tmpl.extras_id());
    check(extras != nullptr && extras->hyperlink != nullptr);
  } else {
    check(tmpl.extras_id() == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kel::log::set_threshold(kel::log::Level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::Crosswords term(8, 20, 0, 0, 50, 1, kel::Listener(&on_event, nullptr));
  kel::Processor processor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  processor.advance(term, bytes);
  check_terminal(term);

  std::string wrapped = "\x1b]";
  wrapped.append(bytes);
  wrapped.append(size % 2 == 0 ? "\x07" : "\x1b\\");
  processor.advance(term, wrapped);
  check_terminal(term);
  return 0;
}
