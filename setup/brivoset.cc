/*
 * Runs the setup program as a loop around a short-lived application object. The control file is
 * made sure of first; then menu choices arrive as commands, and the event handler opens the
 * matching settings dialog or the definition editor. The editor draws over the screen by itself,
 * so its command ends the application and asks for a new one, while a plain quit leaves the loop.
 * The control record lives outside the loop and so outlasts each application object.
 */
#include "setup/brivoset.h"

#include "setup/definition_editor.h"
#include "setup/settings.h"
#include "shared/record_file.h"

namespace brivo::setup {

std::vector<MenuItem> BrivosetApp::InitMenuBar() {
  MenuItem exit_menu{
      "~E~xit", "", 0, 0, {MenuItem{"~Q~uit", "Alt-X", cmQuit, console::scan::kAltX, {}}}};
  MenuItem setup_menu{"~S~etup",
                      "",
                      0,
                      0,
                      {MenuItem{"~B~rivo setup", "", cmMainSetup, 0, {}},
                       MenuItem{"~M~enu setup", "", cmMenuSetup, 0, {}},
                       MenuItem{"~L~imit dnld", "", cmLimitSetup, 0, {}}}};
  return {exit_menu, setup_menu};
}

void BrivosetApp::HandleEvent(Event& e) {
  Application::HandleEvent(e);
  if (e.kind != Event::kCommand) return;
  switch (e.command) {
    case cmMainSetup:
      RunMainSettings(*this, *env_, *ctl_);
      break;
    case cmMenuSetup:
      RunDefinitionEditor(ui(), *env_);
      restart_ = true;
      EndLoop();
      break;
    case cmLimitSetup:
      RunLimitSettings(*this, *env_, *ctl_);
      break;
    // Commands not handled here return before the Clear below, so the event stays intact for the
    // caller.
    default:
      return;
  }
  e.Clear();
}

void EnsureControlFile(Env& env) {
  RecordFile<ControlRecord> f(env);
  Status s = f.Open(kControlFileName, OpenMode::kReadWrite);
  if (s.ok()) {
    Check(f.Close());
    return;
  }
  // Only a missing file is created; one that exists but cannot be opened is never
  // overwritten.
  if (s.code() != dos_error::kFileNotFound) Check(s);
  Check(f.Create(kControlFileName));
  Check(f.Write(ControlRecord::NewFile()));
  Check(f.Close());
}

void RunBrivoset(Env& env, Ui& ui) {
  EnsureControlFile(env);
  ControlRecord ctl;  // the buffer both settings dialogs share
  for (;;) {
    BrivosetApp app(ui, env, ctl);
    app.Run();
    if (!app.restart()) return;
    ui.Restart();
  }
}

}  // namespace brivo::setup
