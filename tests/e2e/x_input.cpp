/*
 * Turns test steps into XTest events on one X connection, which this class neither opens nor
 * closes, so the caller must keep it open. The constructor checks for the extension first, because
 * every event below goes through it. Mouse calls and tap only queue their events and need a later
 * send, whereas type calls send after each character, which also pushes out whatever was queued
 * before it.
 */
#include "e2e/x_input.hpp"

#include <chrono>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/real_display.hpp"

namespace tesselka::e2e {

using real_display::fail;

XInput::XInput(Display* display) : display_(display) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) fail("the X server has no XTest");
}

void XInput::move(Point to) { XTestFakeMotionEvent(display_, DefaultScreen(display_), to.x, to.y, CurrentTime); }

void XInput::press(unsigned button) { XTestFakeButtonEvent(display_, button, True, CurrentTime); }

void XInput::release(unsigned button) { XTestFakeButtonEvent(display_, button, False, CurrentTime); }

void XInput::click(Point at, unsigned button) {
  move(at);
  press(button);
  release(button);
}

void XInput::key(KeySym symbol, bool down) {
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  if (code == 0) fail("no key on the keyboard gives keysym " + std::to_string(symbol));
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
}

// The modifier goes down first and comes up last, so both events of the tapped key happen while it
// is held.
void XInput::tap(KeySym symbol, KeySym modifier) {
  if (modifier != NoSymbol) key(modifier, true);
  key(symbol, true);
  key(symbol, false);
  if (modifier != NoSymbol) key(modifier, false);
}

void XInput::send() { XFlush(display_); }

void XInput::type(const std::string& text) {
  for (const char character : text) {
    // Latin-1 characters are their own keysyms.
    const KeySym symbol = static_cast<unsigned char>(character);
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) fail(std::string("no key types '") + character + "'");
    // Level 0 is what the key gives alone, level 1 what it gives with Shift. On a US keymap, 'A'
    // finds the key whose level 0 is 'a', so Shift is needed, and level 1 is 'A', so it suffices.
    const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
    if (shifted && XkbKeycodeToKeysym(display_, code, 0, 1) != symbol) {
      fail(std::string("'") + character + "' needs more than Shift on this keymap");
    }
    if (shifted) key(XK_Shift_L, true);
    tap(symbol);
    if (shifted) key(XK_Shift_L, false);
    send();
    // A typist's pace: the program sees every key on its own, as it would
    // from a person.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tesselka::e2e
