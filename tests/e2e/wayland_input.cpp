// A pointer and a keyboard for a Wayland compositor that has no input devices
// of its own, through wlroots' virtual-pointer and virtual-keyboard protocols.
// One process stays connected for a whole journey: a compositor forgets a
// virtual keyboard's keymap, and so the keys that follow, once its client
// goes.
//
// Commands come one a line on standard input; each is answered "ok" on
// standard output once the compositor has handled it (a round trip), or
// "error ..." when it cannot be done:
//   move X Y          the pointer to (X, Y) of the output, in logical pixels
//   press BUTTON      BUTTON is left or right
//   release BUTTON
//   twice X1 Y1 X2 Y2 BUTTON   a click at each point, 30 ms apart
//   wheel STEPS       vertical wheel notches, one a frame; positive scrolls down
//   hwheel STEPS      horizontal ones, positive scrolls right
//   key NAME          press and release: Return, Escape, Down, Up, Right, Left,
//                     space, Alt, or a lower-case letter; "Alt+" before it
//                     holds Alt
//   type TEXT         the rest of the line, ASCII letters, digits, "/._- #"
//   enter TEXT        the same, then Return, all in one burst
//
// The interface tables of the two protocols are written here by hand: no
// Debian package ships their XML.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

extern "C" {

extern const wl_interface zwlr_virtual_pointer_v1_interface;
extern const wl_interface zwp_virtual_keyboard_v1_interface;

namespace {

const wl_interface* const no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface* const create_pointer_types[] = {&wl_seat_interface, &zwlr_virtual_pointer_v1_interface};
const wl_interface* const create_keyboard_types[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};

const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", const_cast<const wl_interface**>(create_pointer_types)},
    {"destroy", "", const_cast<const wl_interface**>(no_types)},
};
const wl_message pointer_requests[] = {
    {"motion", "uff", const_cast<const wl_interface**>(no_types)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface**>(no_types)},
    {"button", "uuu", const_cast<const wl_interface**>(no_types)},
    {"axis", "uuf", const_cast<const wl_interface**>(no_types)},
    {"frame", "", const_cast<const wl_interface**>(no_types)},
    {"axis_source", "u", const_cast<const wl_interface**>(no_types)},
    {"axis_stop", "uu", const_cast<const wl_interface**>(no_types)},
    {"axis_discrete", "uufi", const_cast<const wl_interface**>(no_types)},
    {"destroy", "", const_cast<const wl_interface**>(no_types)},
};
const wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface**>(create_keyboard_types)},
};
const wl_message keyboard_requests[] = {
    {"keymap", "uhu", const_cast<const wl_interface**>(no_types)},
    {"key", "uuu", const_cast<const wl_interface**>(no_types)},
    {"modifiers", "uuuuu", const_cast<const wl_interface**>(no_types)},
    {"destroy", "", const_cast<const wl_interface**>(no_types)},
};

}  // namespace

const wl_interface zwlr_virtual_pointer_manager_v1_interface = {"zwlr_virtual_pointer_manager_v1", 1, 2,
                                                                pointer_manager_requests,          0, nullptr};
const wl_interface zwlr_virtual_pointer_v1_interface = {"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr};
const wl_interface zwp_virtual_keyboard_manager_v1_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                                keyboard_manager_requests,         0, nullptr};
const wl_interface zwp_virtual_keyboard_v1_interface = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr};
}

namespace {

// Request numbers, in the order of the tables above.
enum PointerRequest : std::uint32_t { motion_absolute = 1, button = 2, axis = 3, frame = 4, axis_discrete = 7 };
enum KeyboardRequest : std::uint32_t { keymap = 0, key = 1, modifiers = 2 };

struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* pointer_manager = nullptr;
  wl_proxy* keyboard_manager = nullptr;
  wl_output* output = nullptr;
  int width = 0;
  int height = 0;
};

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                     int32_t) {}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* globals = static_cast<Globals*>(data);
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
    globals->width = width;
    globals->height = height;
  }
}
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
const wl_output_listener output_listener = {output_geometry, output_mode, output_done, output_scale, nullptr, nullptr};

void add_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  const std::string which = interface;
  if (which == "wl_seat" && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (which == "wl_output" && globals->output == nullptr) {
    globals->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(globals->output, &output_listener, globals);
  } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
    globals->pointer_manager =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
    globals->keyboard_manager =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void remove_global(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {add_global, remove_global};

// Evdev key code and whether Shift is held, for each character `type` knows.
std::map<char, std::pair<std::uint32_t, bool>> character_keys() {
  std::map<char, std::pair<std::uint32_t, bool>> keys;
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const std::uint32_t firsts[] = {KEY_Q, KEY_A, KEY_Z};
  for (int row = 0; row < 3; ++row) {
    for (std::size_t i = 0; rows[row][i] != '\0'; ++i) {
      const char letter = rows[row][i];
      keys[letter] = {firsts[row] + static_cast<std::uint32_t>(i), false};
      keys[static_cast<char>(std::toupper(letter))] = {firsts[row] + static_cast<std::uint32_t>(i), true};
    }
  }
  keys['1'] = {KEY_1, false};
  for (char digit = '2'; digit <= '9'; ++digit) keys[digit] = {KEY_2 + static_cast<std::uint32_t>(digit - '2'), false};
  keys['0'] = {KEY_0, false};
  keys['/'] = {KEY_SLASH, false};
  keys['.'] = {KEY_DOT, false};
  keys['-'] = {KEY_MINUS, false};
  keys['_'] = {KEY_MINUS, true};
  keys[' '] = {KEY_SPACE, false};
  keys['#'] = {KEY_3, true};
  return keys;
}

class Input {
 public:
  bool connect() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return false;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, &globals_);
    wl_display_roundtrip(display_);
    wl_display_roundtrip(display_);
    if (globals_.seat == nullptr || globals_.pointer_manager == nullptr || globals_.keyboard_manager == nullptr ||
        globals_.width <= 0) {
      return false;
    }
    pointer_ = wl_proxy_marshal_flags(globals_.pointer_manager, 0, &zwlr_virtual_pointer_v1_interface, 1, 0,
                                      globals_.seat, nullptr);
    keyboard_ = wl_proxy_marshal_flags(globals_.keyboard_manager, 0, &zwp_virtual_keyboard_v1_interface, 1, 0,
                                       globals_.seat, nullptr);
    return send_keymap() && wl_display_roundtrip(display_) >= 0;
  }

  std::string run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "move") {
      int x = 0;
      int y = 0;
      words >> x >> y;
      pointer(motion_absolute, now(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
              static_cast<std::uint32_t>(globals_.width), static_cast<std::uint32_t>(globals_.height));
      pointer(frame);
    } else if (command == "press" || command == "release") {
      std::string which;
      words >> which;
      const std::uint32_t code = which == "right" ? BTN_RIGHT : BTN_LEFT;
      pointer(button, now(), code, command == "press" ? 1U : 0U);
      pointer(frame);
    } else if (command == "twice") {
      // Two clicks 30 ms apart by the events' clock, as a quick hand makes
      // them, in one burst.
      int x1 = 0;
      int y1 = 0;
      int x2 = 0;
      int y2 = 0;
      std::string which;
      words >> x1 >> y1 >> x2 >> y2 >> which;
      const std::uint32_t code = which == "right" ? BTN_RIGHT : BTN_LEFT;
      const std::uint32_t start = now();
      const auto extent_x = static_cast<std::uint32_t>(globals_.width);
      const auto extent_y = static_cast<std::uint32_t>(globals_.height);
      pointer(motion_absolute, start, static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y1), extent_x,
              extent_y);
      pointer(frame);
      pointer(button, start, code, 1U);
      pointer(frame);
      pointer(button, start + 10, code, 0U);
      pointer(frame);
      pointer(motion_absolute, start + 20, static_cast<std::uint32_t>(x2), static_cast<std::uint32_t>(y2), extent_x,
              extent_y);
      pointer(frame);
      pointer(button, start + 30, code, 1U);
      pointer(frame);
      pointer(button, start + 40, code, 0U);
      pointer(frame);
    } else if (command == "wheel" || command == "hwheel") {
      int steps = 0;
      words >> steps;
      // One notch a frame, as a wheel turns: a frame of many notches
      // scrolls a Qt window by one step only.
      const std::uint32_t which = command == "wheel" ? 0 : 1;
      const int notch = steps < 0 ? -1 : 1;
      for (int step = 0; step != steps; step += notch) {
        pointer(axis_discrete, now(), which, wl_fixed_from_int(15 * notch), notch);
        pointer(frame);
      }
    } else if (command == "key") {
      std::string name;
      words >> name;
      if (name == "Alt") {
        // Alt alone, as a person taps it to reach the menu bar.
        hold(KEY_LEFTALT, alt_mask_, true);
        hold(KEY_LEFTALT, alt_mask_, false);
        if (wl_display_roundtrip(display_) < 0) return "error the compositor went away";
        return "ok";
      }
      const bool alt = name.starts_with("Alt+");
      if (alt) name = name.substr(4);
      static const auto keys = character_keys();
      const std::map<std::string, std::uint32_t> named = {
          {"Return", KEY_ENTER}, {"Escape", KEY_ESC}, {"Down", KEY_DOWN},  {"Up", KEY_UP},
          {"Right", KEY_RIGHT},  {"Left", KEY_LEFT},  {"space", KEY_SPACE}};
      std::uint32_t code = 0;
      if (const auto found = named.find(name); found != named.end()) {
        code = found->second;
      } else if (const auto letter = keys.find(name.empty() ? '\0' : name.front());
                 name.size() == 1 && letter != keys.end() && !letter->second.second) {
        code = letter->second.first;
      } else {
        return "error no key " + name;
      }
      tap(code, false, alt);
    } else if (command == "type" || command == "enter") {
      // One burst, as on X11: a file dialog's completer, which lists
      // folders while the name is typed, pops up over the field only
      // after the burst, and a popup that comes and goes between keys can
      // take one with it.
      const std::string text = line.size() > command.size() + 1 ? line.substr(command.size() + 1) : std::string();
      static const auto keys = character_keys();
      for (const char character : text) {
        const auto found = keys.find(character);
        if (found == keys.end()) return std::string("error cannot type ") + character;
        tap(found->second.first, found->second.second);
      }
      if (command == "enter") tap(KEY_ENTER, false);
    } else {
      return "error unknown command " + command;
    }
    if (wl_display_roundtrip(display_) < 0) return "error the compositor went away";
    return "ok";
  }

 private:
  template <typename... Arguments>
  void pointer(std::uint32_t request, Arguments... arguments) {
    wl_proxy_marshal_flags(pointer_, request, nullptr, 1, 0, arguments...);
  }

  void keyboard_key(std::uint32_t code, bool down) {
    wl_proxy_marshal_flags(keyboard_, key, nullptr, 1, 0, now(), code, down ? 1U : 0U);
  }

  // The compositor passes a virtual keyboard's modifier state on as it is
  // told, not as its keys would set it: each modifier key comes with the
  // state it makes.
  void hold(std::uint32_t code, std::uint32_t mask, bool down) {
    keyboard_key(code, down);
    wl_proxy_marshal_flags(keyboard_, modifiers, nullptr, 1, 0, down ? mask : 0U, 0U, 0U, 0U);
  }

  void tap(std::uint32_t code, bool shift, bool alt = false) {
    if (shift) hold(KEY_LEFTSHIFT, shift_mask_, true);
    if (alt) hold(KEY_LEFTALT, alt_mask_, true);
    keyboard_key(code, true);
    keyboard_key(code, false);
    if (alt) hold(KEY_LEFTALT, alt_mask_, false);
    if (shift) hold(KEY_LEFTSHIFT, shift_mask_, false);
  }

  // The keymap of a US keyboard, as the compositor hands it to every client.
  bool send_keymap() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return false;
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* map = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = map != nullptr ? xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (map != nullptr) {
      shift_mask_ = 1U << xkb_keymap_mod_get_index(map, XKB_MOD_NAME_SHIFT);
      alt_mask_ = 1U << xkb_keymap_mod_get_index(map, XKB_MOD_NAME_ALT);
    }
    bool sent = false;
    if (text != nullptr) {
      const std::size_t size = std::strlen(text) + 1;
      const int fd = memfd_create("keymap", MFD_CLOEXEC);
      if (fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size)) {
        wl_proxy_marshal_flags(keyboard_, keymap, nullptr, 1, 0, XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                               static_cast<std::uint32_t>(size));
        sent = true;
      }
      if (fd >= 0) close(fd);
      std::free(text);
    }
    xkb_keymap_unref(map);
    xkb_context_unref(context);
    return sent;
  }

  std::uint32_t now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<std::uint32_t>(time.tv_sec * 1000 + time.tv_nsec / 1000000);
  }

  wl_display* display_ = nullptr;
  Globals globals_;
  wl_proxy* pointer_ = nullptr;
  wl_proxy* keyboard_ = nullptr;
  std::uint32_t shift_mask_ = 1;
  std::uint32_t alt_mask_ = 8;
};

}  // namespace

int main() {
  Input input;
  if (!input.connect()) {
    std::cout << "error no compositor with a seat, an output and virtual input" << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << input.run(line) << std::endl;
  return 0;
}
