// The control file's load and save rules.
#include "setup/settings.h"

#include "setup/brivoset.h"

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "setup/test_ui.h"

namespace brivo::setup {
namespace {

class ControlFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }
  MemEnv mem_;
  MemDir dir_{mem_};
  FaultEnv env_{mem_};
};

TEST_F(ControlFileTest, SavingCreatesAMissingFileAndKeepsBytesAfterTheRecord) {
  ControlRecord r = ControlRecord::NewFile();
  r.SetTown("Springfield");
  // The directory is still empty, so this save takes the path that creates the file and then
  // writes again.
  SaveControl(env_, r);
  EXPECT_EQ(dir_.ReadFile("BRIVO.CTL"), r.bytes());
  // A record is 434 bytes. The save must replace exactly these and leave the four bytes behind
  // them alone.
  dir_.WriteFile("BRIVO.CTL", std::string(434, 'x') + "tail");
  SaveControl(env_, r);
  EXPECT_EQ(dir_.ReadFile("BRIVO.CTL"), r.bytes() + "tail");
}

TEST_F(ControlFileTest, FailuresEndWithTheirRunTimeError) {
  // One byte less than a record, the closest case that must still be refused.
  dir_.WriteFile("BRIVO.CTL", std::string(433, 'x'));
  try {
    LoadControl(env_);
    // Reached only when nothing was thrown; without it a load that wrongly succeeded would pass
    // unnoticed.
    ADD_FAILURE() << "a short file loaded";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kReadPastEof);
  }
  // The file has to exist at full size, so that the injected write error is what the save meets
  // and not a missing file.
  dir_.WriteFile("BRIVO.CTL", std::string(434, 'x'));
  env_.FailNth(FaultOp::kWrite, 1, dos_error::kDiskWrite);
  try {
    SaveControl(env_, ControlRecord::NewFile());
    ADD_FAILURE() << "a failed write passed";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kDiskWrite);
  }
}

TEST_F(ControlFileTest, TheShellRestartsTheScreenAfterTheDefinitionEditorOnly) {
  namespace scan = console::scan;
  using testing_ui::Ch;
  using testing_ui::Ext;
  // Alt-S opens the Setup menu, the letter picks an item and 27 (Esc) leaves it; Alt-X ends the
  // program. The final check on restarts() tells the two items apart.
  testing_ui::ScriptUi ui({Ext(console::AltLetterScan('s')), Ch('l'), Ch(27),  // limits: no restart
                           Ext(console::AltLetterScan('s')), Ch('m'), Ch(27),  // definitions
                           Ext(scan::kAltX)});
  RunBrivoset(env_, ui);
  EXPECT_TRUE(ui.done());
  EXPECT_EQ(ui.restarts(), 1);
  // No control file existed beforehand, so the run itself made it. The limits dialog also saved on
  // Esc, which shows that untouched entries pass through text and back without changing a byte.
  EXPECT_EQ(dir_.ReadFile("BRIVO.CTL"), ControlRecord::NewFile().bytes());
  EXPECT_EQ(dir_.ReadFile("brivo.mnu").size(), 1112u);
  // Back in a fresh application: the menu bar and desktop drawn again.
  EXPECT_EQ(console::RowText(ui.screen(), 1, 1, 13), "  Exit  Setup");
  EXPECT_EQ(ui.screen().At(40, 12).ch, look::kDesktopChar);
}

TEST_F(ControlFileTest, AFlagOfByteZeroShowsAsAnEmptyEntry) {
  // A new file's flag is the byte 0: the entry is empty, so a letter can be typed behind
  // the cursor without first replacing an invisible character.
  using testing_ui::Ch;
  using testing_ui::Ext;
  namespace scan = console::scan;
  std::vector<PcKey> keys = {Ext(console::AltLetterScan('s')), Ch('b')};
  for (int i = 0; i < 9; ++i) keys.push_back(Ch(9));  // to "Mail holding sec flag:"
  // Esc closes the dialog, yet the letter is expected on disk, because entries are saved however
  // the dialog ends.
  for (PcKey k : {Ext(scan::kEnd), Ch('m'), Ch(27), Ext(scan::kAltX)}) keys.push_back(k);
  testing_ui::ScriptUi ui(keys);
  EnsureControlFile(env_);
  RunBrivoset(env_, ui);
  EXPECT_TRUE(ui.done());
  // Read back from the file, not from the program's buffer; the lower-case key arrives in upper
  // case.
  EXPECT_EQ(LoadControl(env_).HoldFlag(), 'M');
}

TEST_F(ControlFileTest, NoWayOfClosingSavesARefusedPacketName) {
  // Enter, Esc, Alt-F3 (the close box) and the OK button each leave the dialog open while
  // the packet name is one the door refuses; the mended name then saves.
  using testing_ui::Ch;
  using testing_ui::Ext;
  using testing_ui::Text;
  namespace scan = console::scan;
  constexpr uint8_t kAltF3 = 106;
  testing_ui::ScriptUi ui({Ext(console::AltLetterScan('s')), Ch('b'), Ch(9), Ch(9), Ch(9), Ch(9),
                           Text("BBS:1"), Ch(13), Ch(27), Ext(kAltF3),
                           Ch(9), Ch(9), Ch(9), Ch(9), Ch(9), Ch(9), Ch(9),  // to the OK button
                           Ch(' '),
                           Text("BBS_1"), Ch(13), Ext(scan::kAltX)});
  EnsureControlFile(env_);
  RunBrivoset(env_, ui);
  EXPECT_TRUE(ui.done());
  EXPECT_EQ(LoadControl(env_).PacketName(), "BBS_1");
}

TEST_F(ControlFileTest, AControlFileThatCannotBeOpenedIsNotRecreated) {
  dir_.WriteFile("BRIVO.CTL", "keep");
  env_.FailNth(FaultOp::kOpen, 1, dos_error::kAccessDenied, "BRIVO");
  try {
    EnsureControlFile(env_);
    ADD_FAILURE() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kAccessDenied);
  }
  // The old content proves that a refused open is not taken for a missing file, which would have
  // been created anew.
  EXPECT_EQ(dir_.ReadFile("BRIVO.CTL"), "keep");
}

}  // namespace
}  // namespace brivo::setup
