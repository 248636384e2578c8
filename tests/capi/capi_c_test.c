/* Drives a live terminal through the C header alone, as the app does: an engine, a surface
 * running a small shell script, the wakeup and close callbacks, the screen text, typed input. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include "capi/kel.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Calls the library's functions with null handles first, then starts an engine and a surface whose
   shell script prints a word, reads a line and prints it back. The callbacks only touch atomics,
   and main polls those and the dumped screen with a time limit. A failed check is counted and the
   run goes on; the count decides the exit status. */
static atomic_int wakeups;
static atomic_int closes;
static atomic_ullong last_id;

static void on_wakeup(void *user_data, uint64_t id) {
  (void)user_data;
  /* The id is stored before the count is raised, so whoever has seen the count reach 1 reads an id
     that is already set. */
  atomic_store(&last_id, id);
  atomic_fetch_add(&wakeups, 1);
}

static void on_close(void *user_data, uint64_t id) {
  (void)user_data;
  (void)id;
  atomic_fetch_add(&closes, 1);
}

static void sleep_ms(long ms) {
  /* Split because nanosleep refuses a nanosecond part of a whole second or more: 1500 ms becomes 1
     s and 500000000 ns. */
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int failures;
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                    \
    }                                                                \
  } while (0)

/* Waits up to 10 s for the screen to contain `needle`. */
static int screen_shows(kel_surface_t *surface, const char *needle) {
  for (int i = 0; i < 1000; i++) {
    char *text = kel_surface_dump(surface);
    /* Reduced to a flag before the text is freed, since strstr points into it. */
    int found = text != NULL && strstr(text, needle) != NULL;
    kel_text_free(text);
    if (found) return 1;
    sleep_ms(10);
  }
  char *text = kel_surface_dump(surface);
  fprintf(stderr, "screen: [%s], wanted [%s]\n", text ? text : "(null)", needle);
  kel_text_free(text);
  return 0;
}

static int wait_for(atomic_int *counter, int at_least) {
  for (int i = 0; i < 1000; i++) {
    if (atomic_load(counter) >= at_least) return 1;
    sleep_ms(10);
  }
  return 0;
}

/* Injected output shows whether the core can put text on its screen yet. */
int main(void) {
  /* Every entry point takes null handles. */
  CHECK(kel_engine_new(NULL) == NULL);
  CHECK(kel_surface_new(NULL, NULL) == NULL);
  CHECK(kel_surface_new_with_env(NULL, NULL, NULL, 3) == NULL);
  CHECK(kel_surface_id(NULL) == 0);
  CHECK(kel_surface_dump(NULL) == NULL);
  CHECK(!kel_surface_key(NULL, NULL, NULL));
  CHECK(orvanel_surface_search(NULL, "a", NULL, 0) == -1);
  kel_surface_free(NULL);
  kel_engine_free(NULL);
  kel_text_free(NULL);

  kel_engine_callbacks_s callbacks = {NULL, on_wakeup, NULL, NULL, on_close};
  kel_engine_t *engine = kel_engine_new(&callbacks);
  CHECK(engine != NULL);
  /* The brackets tell the script's own output from the terminal's echo of the typed word. The
     final sleep delays the exit, and with it the close callback. */
  const char *args[] = {"-c", "printf hello; read x; printf '<%s>' \"$x\"; sleep 1"};
  kel_surface_config_s config = {"/bin/sh", NULL, 40, 5, 400, 100, 1000, args, 2, NULL, 0};
  kel_surface_t *surface = kel_surface_new(engine, &config);
  CHECK(surface != NULL);
  /* CHECK only counts, so a missing surface has to end the run here. */
  if (surface == NULL) return 1;
  CHECK(kel_surface_id(surface) >= 1);
  CHECK(kel_surface_child_pid(surface) > 0);

  CHECK(wait_for(&wakeups, 1));
  CHECK(atomic_load(&last_id) == kel_surface_id(surface));
  CHECK(screen_shows(surface, "hello"));

  /* The word arrives partly as raw text and partly as key events, so the two paths must keep their
     order. */
  kel_surface_text(surface, (const uint8_t *)"wor", 3);
  kel_key_event_s key = {KEL_KEY_PRESS, KEL_KEY_CHARACTER, 'l', 0, 0, 0, 0, "l", 1};
  CHECK(kel_surface_key(surface, &key, NULL));
  key.codepoint = 'd';
  key.text = "d";
  CHECK(kel_surface_key(surface, &key, NULL));
  /* Enter carries neither codepoint nor text: its bytes come from the key alone, and they end the
     line that read waits for. */
  kel_key_event_s enter = {KEL_KEY_PRESS, KEL_KEY_ENTER, 0, 0, 0, 0, 0, NULL, 0};
  CHECK(kel_surface_key(surface, &enter, NULL));
  CHECK(screen_shows(surface, "<world>"));

  CHECK(wait_for(&closes, 1));
  kel_surface_free(surface);
  kel_engine_free(engine);
  return failures == 0 ? 0 : 1;
}
