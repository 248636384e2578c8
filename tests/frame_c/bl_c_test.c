/* The renderer interface from C: record layouts, a frame drawn over the CPU context into the
 * host's callback, and null handles. Exit status 0 when every check holds. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "capi/bl.h"

static int failures = 0;
/* A failed check is counted and the run goes on, so one run reports each mismatch it reaches. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

struct kept {
  int frames;
  uint32_t width, height, first_pixel;
};

/* Copies what the checks need into the struct behind user, keeping no pointer to the pixels. The
   mask drops the top byte, leaving 24 bits of colour to compare. */
static void present(void *user, const uint32_t *pixels, uint32_t width, uint32_t height) {
  struct kept *k = (struct kept *)user;
  ++k->frames;
  k->width = width;
  k->height = height;
  k->first_pixel = pixels[0] & 0xFFFFFFu;
}

int main(void) {
  CHECK(sizeof(bl_grid_params_t) == 160);
  CHECK(offsetof(bl_grid_params_t, cell_size) == 112);
  CHECK(offsetof(bl_grid_params_t, input_colorspace) == 156);
  CHECK(sizeof(bl_cell_text_t) == 32);
  CHECK(sizeof(bl_cell_bg_t) == 4);

  struct kept kept = {0, 0, 0, 0};
  /* The view carries the address of kept, so kept has to outlive the renderer's calls to present. */
  bl_view_s view = {NULL, &kept, present};
  bl_renderer_t *bl = bl_new(&view, 1, 64, 32, 1.0f, 14.0f, 1.0f);
  CHECK(bl != NULL);
  bl_set_background_color(bl, 1.0f, 0.0f, 0.0f, 1.0f);
  bl_render(bl);
  /* The count is read straight after bl_render, so the frame must reach present before that call
     returns. */
  CHECK(kept.frames == 1);
  CHECK(kept.width == 64 && kept.height == 32);
  /* Red 1.0 with green and blue 0 gives 0xFF in bits 16 to 23. */
  CHECK(kept.first_pixel == 0xFF0000u);

  bl_cell_metrics_t m = {0, 0, 0};
  bl_cell_metrics(bl, &m, 14.0f, 1.0f, 2.0f);
  CHECK(m.cell_width_px > 0 && m.cell_height_px > m.cell_width_px);

  bl_grid_t *grid = bl_grid_new(bl, 8, 2);
  CHECK(grid != NULL);
  CHECK(bl_grid_needs_full_rebuild(grid));
  bl_grid_mark_full_rebuild_done(grid);
  CHECK(!bl_grid_needs_full_rebuild(grid));
  bl_grid_free(grid);
  CHECK(!bl_take_frame_dropped(bl));
  bl_free(bl);

  CHECK(bl_new(NULL, 0, 64, 32, 1.0f, 14.0f, 1.0f) == NULL);
  /* With no result to check, this passes by returning. */
  bl_render_surface(NULL, NULL, NULL, NULL);
  CHECK(bl_grid_new(NULL, 1, 1) == NULL);

  if (failures == 0) printf("bl_c_test: all checks passed\n");
  /* Returning the raw count could wrap: 256 failures would exit as 0. */
  return failures == 0 ? 0 : 1;
}
