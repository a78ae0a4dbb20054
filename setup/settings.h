// The two settings dialogs of BRIVO.CTL: "Brivo config." (the text settings) and
// "Dnld. Limit" (the message limits by connect rate). Each reads record 0 into the
// program's ControlRecord buffer when it opens and writes the buffer back when it closes,
// however it is closed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/env.h"
#include "setup/framework.h"
#include "shared/control_record.h"

namespace brivo::setup {

// Record 0 of BRIVO.CTL; a missing or short file ends the program (run-time error).
ControlRecord LoadControl(Env& env);
// Writes the buffer as record 0, creating the file when it is missing; a failure ends the
// program.
void SaveControl(Env& env, const ControlRecord& ctl);

// "Brivo config.": fills the inputs from `ctl`, runs, and takes the entries back into it.
// The caller has loaded `ctl`; this saves it.
void RunMainSettings(Application& app, Env& env, ControlRecord& ctl);
// "Dnld. Limit".
void RunLimitSettings(Application& app, Env& env, ControlRecord& ctl);

}  // namespace brivo::setup
