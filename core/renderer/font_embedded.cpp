// The fonts the program carries: the default family's upright and italic faces and the
// symbols font, linked in as read-only data straight from resources/fonts.
#include "renderer/font_embedded.hpp"

#ifndef ORVANEL_FONT_DIR
#error "ORVANEL_FONT_DIR names the directory of the embedded font files"
#endif

// Both arguments must be string literals, since they are pasted into the assembler text. The end
// label directly follows the file's bytes, ahead of the next font's alignment padding, so end
// minus start is the exact file size. `.previous` returns the assembler to the section it was in.
#define ORVANEL_EMBED(name, file)                         \
  ".section .rodata.orvanel_fonts,\"a\",@progbits\n"      \
  ".balign 16\n"                                          \
  ".globl " name "\n.hidden " name "\n" name ":\n"        \
  ".incbin \"" ORVANEL_FONT_DIR "/" file "\"\n"           \
  ".globl " name "_end\n.hidden " name "_end\n" name "_end:\n" \
  ".previous\n"

__asm__(ORVANEL_EMBED("orvanel_font_upright", "CascadiaCode.ttf")
        ORVANEL_EMBED("orvanel_font_italic", "CascadiaCodeItalic.ttf")
        ORVANEL_EMBED("orvanel_font_symbols", "SymbolsNerdFont-Regular.ttf"));

extern "C" {
// C linkage keeps these names unmangled, so they match the assembler labels. They are declared as
// arrays because the label is itself the address of the first byte; a pointer declaration would
// read font bytes as an address.
extern const uint8_t orvanel_font_upright[], orvanel_font_upright_end[];
extern const uint8_t orvanel_font_italic[], orvanel_font_italic_end[];
extern const uint8_t orvanel_font_symbols[], orvanel_font_symbols_end[];
}

namespace kel::renderer {

std::span<const uint8_t> embedded_upright_font() {
  return {orvanel_font_upright, size_t(orvanel_font_upright_end - orvanel_font_upright)};
}
std::span<const uint8_t> embedded_italic_font() {
  return {orvanel_font_italic, size_t(orvanel_font_italic_end - orvanel_font_italic)};
}
std::span<const uint8_t> embedded_symbols_font() {
  return {orvanel_font_symbols, size_t(orvanel_font_symbols_end - orvanel_font_symbols)};
}

}  // namespace kel::renderer
