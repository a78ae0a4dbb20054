// A Ui for tests: a blank PC screen and a keyboard that plays a script of keys. Running
// out of keys is a test failure (thrown), so that a screen waiting for more never hangs.
#pragma once

#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "setup/framework.h"

namespace brivo::setup::testing_ui {

inline PcKey Ch(char c) { return PcKey::Char(static_cast<uint8_t>(c)); }
inline PcKey Ext(uint8_t scan) { return PcKey::Extended(scan); }
// A marker in a script: the keys of a text, one character each.
struct TextKeys {
  std::string text;
};
inline TextKeys Text(std::string_view s) { return TextKeys{std::string(s)}; }

class ScriptUi : public Ui {
 public:
  struct Step {
    Step(PcKey k) : keys{k} {}  // NOLINT: a script is written as a list of keys
    Step(TextKeys t) {          // NOLINT
      for (char c : t.text) keys.push_back(Ch(c));
    }
    std::vector<PcKey> keys;
  };
  ScriptUi(std::initializer_list<Step> steps) {
    for (const Step& s : steps) keys_.insert(keys_.end(), s.keys.begin(), s.keys.end());
  }
  explicit ScriptUi(const std::vector<PcKey>& keys) : keys_(keys.begin(), keys.end()) {}

  PcScreen& screen() override { return screen_; }
  PcKey GetKey() override {
    if (keys_.empty()) throw std::runtime_error("script ran out of keys");
    PcKey k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void Restart() override {
    screen_ = PcScreen();
    ++restarts_;
  }
  bool done() const { return keys_.empty(); }
  int restarts() const { return restarts_; }

 private:
  PcScreen screen_;
  std::deque<PcKey> keys_;
  int restarts_ = 0;
};

}  // namespace brivo::setup::testing_ui
