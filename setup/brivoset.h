// brivoset, the sysop's editor of BRIVO.CTL and brivo.mnu in the current directory: the
// application shell with the menus "~E~xit" and "~S~etup".
#pragma once

#include "platform/env.h"
#include "setup/framework.h"
#include "shared/control_record.h"

namespace brivo::setup {

// Commands of the program.
inline constexpr int cmMainSetup = 211;
inline constexpr int cmMenuSetup = 212;
inline constexpr int cmLimitSetup = 213;

class BrivosetApp : public Application {
 public:
  BrivosetApp(Ui& ui, Env& env, ControlRecord& ctl) : Application(ui), env_(&env), ctl_(&ctl) {}
  std::vector<MenuItem> InitMenuBar() override;
  void HandleEvent(Event& e) override;
  // Whether the loop ended for a fresh start of the application (after the definition
  // editor, which draws outside the framework) rather than for quitting.
  bool restart() const { return restart_; }

 private:
  Env* env_;
  ControlRecord* ctl_;
  bool restart_ = false;
};

// Creates BRIVO.CTL with the new-file values when it is missing; any other failure to
// open or create it ends the program (run-time error).
void EnsureControlFile(Env& env);

// The whole program after the console is set up: start-up, then the application, created
// afresh on a restarted screen after each run of the definition editor, until the sysop
// quits. Throws RunError on a run-time error.
void RunBrivoset(Env& env, Ui& ui);

}  // namespace brivo::setup
