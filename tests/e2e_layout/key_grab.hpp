#pragma once
// Another X client that holds Ctrl + a key on the current display while it
// lives, as a program that took the shortcut first.

struct _XDisplay;

namespace quillon::e2e_layout {

class KeyGrab {
 public:
  explicit KeyGrab(const char* key_name);  // an X key name: "1", "F5"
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
