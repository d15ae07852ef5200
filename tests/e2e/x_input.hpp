// A person's mouse and keyboard, through the XTest extension: the server
// takes these events as if they came from its own devices, so they reach
// whichever window the pointer is over or has the keyboard focus, through
// the window manager's grabs and focus rules.
#pragma once

#include <string>

#include <X11/Xlib.h>

namespace tesselka::e2e {

// A position on the screen, in root-window pixels.
struct Point {
  int x = 0;
  int y = 0;
};

class XInput {
 public:
  // Fails when the server has no XTest.
  explicit XInput(Display* display);

  // Each call queues its events; `send` hands the queued ones to the server
  // in one go, so that they reach the program as one burst.
  void move(Point to);
  void press(unsigned button);
  void release(unsigned button);
  void click(Point at, unsigned button);
  // Presses and releases `key`, holding `modifier` (a keysym such as
  // XK_Alt_L) when it is not NoSymbol.
  void tap(KeySym key, KeySym modifier = NoSymbol);
  void send();

  // Types `text` ([a-z0-9/._-#] and the like: characters whose keysym is
  // their own code), holding Shift where the keymap needs it, one key at a
  // time as a quick typist would.
  void type(const std::string& text);

 private:
  void key(KeySym symbol, bool down);

  Display* display_;
};

}  // namespace tesselka::e2e
