#pragma once
// Another X client that holds a key with modifiers (Ctrl unless given) on the
// current display while it lives, as a program that took the shortcut first.

struct _XDisplay;

namespace quillon::e2e_layout {

class KeyGrab {
 public:
  explicit KeyGrab(const char* key_name);  // an X key name: "1", "F5"
  KeyGrab(const char* key_name, unsigned int modifiers);  // X modifier masks: ControlMask | Mod1Mask
  ~KeyGrab();
  KeyGrab(const KeyGrab&) = delete;
  KeyGrab& operator=(const KeyGrab&) = delete;
  // False when the display could not be opened or the key is held already.
  bool held() const { return held_; }

 private:
  _XDisplay* display_;
  bool held_ = false;
};

}  // namespace quillon::e2e_layout
