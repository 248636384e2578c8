#include "commandbar/global_hot_key.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "keys/shortcut.hpp"

namespace orvanel {

namespace {

constexpr uint32_t kSuperL = 0xffeb;
constexpr uint32_t kSuperR = 0xffec;
constexpr uint32_t kAltL = 0xffe9;
constexpr uint32_t kAltR = 0xffea;
constexpr uint32_t kNumLock = 0xff7f;

xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The ModN bit holding any of the keysyms; 0 when none does.
uint16_t modifierFor(xcb_connection_t* c, xcb_key_symbols_t* symbols, std::initializer_list<uint32_t> keysyms) {
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
  if (!map) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (uint32_t keysym : keysyms) {
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> wanted(xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
    if (!wanted) continue;
    for (int m = 0; m < 8; ++m) {
      for (int k = 0; k < perModifier; ++k) {
        const xcb_keycode_t code = codes[m * perModifier + k];
        if (code == 0) continue;
        for (const xcb_keycode_t* w = wanted.get(); *w; ++w) {
          if (*w == code) return static_cast<uint16_t>(1u << m);
        }
      }
    }
  }
  return 0;
}

}  // namespace

GlobalHotKey::GlobalHotKey(uint32_t keysym, unsigned modifiers, QObject* context, std::function<void()> pressed)
    : context_(context), pressed_(std::move(pressed)) {
  xcb_connection_t* c = connection();
  if (!c) return;  // not on X11: no hot key, as on any desktop without global grabs
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return;
  root_ = screen->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  if (!symbols) return;
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
  const uint16_t superBit = modifierFor(c, symbols, {kSuperL, kSuperR});
  const uint16_t altBit = modifierFor(c, symbols, {kAltL, kAltR});
  const uint16_t numLock = modifierFor(c, symbols, {kNumLock});
  xcb_key_symbols_free(symbols);
  xcb_keycode_t keycode = codes ? *codes : 0;
  // A keymap of non-Latin layouts only has no key for a Latin keysym; the key is then its place
  // on a US keyboard, as for the in-app chords.
  if (!keycode) keycode = static_cast<xcb_keycode_t>(usKeycodeOf(keysym).value_or(0));
  if (!keycode) {
    qWarning("orvanel: the quick terminal's hot key has no key on this keyboard");
    return;
  }
  keycode_ = keycode;
  if (modifiers & control) mask_ |= XCB_MOD_MASK_CONTROL;
  if (modifiers & shift) mask_ |= XCB_MOD_MASK_SHIFT;
  if (modifiers & alt) mask_ |= altBit ? altBit : uint16_t(XCB_MOD_MASK_1);
  if (modifiers & super) mask_ |= superBit ? superBit : uint16_t(XCB_MOD_MASK_4);
  relevant_ = static_cast<uint16_t>(0xff & ~(XCB_MOD_MASK_LOCK | numLock));

  // The press must reach us whatever Caps Lock and Num Lock are set to.
  grabbed_ = true;
  for (uint16_t locks : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)}) {
    // Events go to the root window, never to our own windows, so the in-app chord of the same
    // keys cannot toggle a second time.
    const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 0, root_, static_cast<uint16_t>(mask_ | locks), keycode_,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      std::free(error);
      grabbed_ = false;
    }
  }
  if (!grabbed_) {
    ungrab();
    qWarning("orvanel: the quick terminal's hot key is held by another program; the quick terminal stays "
             "reachable from the menu and the command bar");
    return;
  }
  qApp->installNativeEventFilter(this);
}

GlobalHotKey::~GlobalHotKey() {
  if (!grabbed_) return;
  if (qApp) qApp->removeNativeEventFilter(this);
  ungrab();
}

void GlobalHotKey::ungrab() {
  xcb_connection_t* c = connection();
  if (!c || !keycode_) return;
  xcb_ungrab_key(c, keycode_, root_, XCB_MOD_MASK_ANY);
  xcb_flush(c);
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  if (key->event != root_ || key->detail != keycode_ || (key->state & relevant_) != mask_) return false;
  QTimer::singleShot(0, context_, pressed_);
  return true;
}

}  // namespace orvanel
