#include "setup/settings.h"

#include <array>
#include <string>

#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo::setup {

namespace {

// One text field of the main dialog, in tab order.
struct TextRow {
  int row;
  const char* label;
  int width;
  size_t max_length;
};

}  // namespace

// The result is unwrapped by Check, so a caller gets either a full record or an exception; a file
// one byte short ends in kReadPastEof.
ControlRecord LoadControl(Env& env) { return Check(ReadControlFile(env)); }

void SaveControl(Env& env, const ControlRecord& ctl) {
  Status s = WriteControlFile(env, ctl);
  // Only a missing file leads to creation. Any other failure goes to Check unchanged, so a file
  // that exists but cannot be written is not replaced by a new one. CreateControlFile is not given
  // `ctl`, hence the second write, which puts the caller's values in.
  if (s.code() == dos_error::kFileNotFound) {
    s = CreateControlFile(env);
    if (s.ok()) s = WriteControlFile(env, ctl);
  }
  Check(s);
}

void RunMainSettings(Application& app, Env& env, ControlRecord& ctl) {
  using T = ControlRecord::Text;
  ctl = LoadControl(env);

  Dialog d(Rect(0, 1, 80, 19), "Brivo config.");
  auto add = [&](int row, const char* label, int width, size_t max_length) {
    InputLine* in = d.Insert<InputLine>(Rect(25, row, 25 + width, row + 1), max_length);
    d.Insert<Label>(Rect(1, row, 24, row + 1), label, in);  // columns 1 to 23
    return in;
  };
  InputLine* bbs = add(2, "Bbs Name             :", 45, 35);
  InputLine* town = add(3, "Town of the BBS      :", 30, 50);
  InputLine* phone = add(4, "BBS Phone number     :", 14, 12);
  InputLine* fido = add(5, "Fido address         :", 20, 50);
  InputLine* packet = add(6, "QWK packet name      :", 10, 8);
  InputLine* security = add(7, "Sysop security       :", 5, 3);
  InputLine* sysop = add(8, "Your Name            :", 42, 40);
  InputLine* origin = add(10, "Default Origin       :", 53, 50);
  InputLine* drive = add(11, "Work Drive           :", 3, 1);
  InputLine* hold = add(12, "Mail holding sec flag:", 3, 1);
  InputLine* local = add(13, "Local Upld/dnld path :", 17, 15);
  d.Insert<StaticText>(Rect(3, 16, 35, 17), "Tab next field / Enter save");
  d.Insert<Button>(Rect(5, 17, 15, 19), "~O~K", cmOK, true);

  bbs->SetText(ctl.Get(T::kBbsName));
  town->SetText(ctl.Get(T::kTown));
  phone->SetText(ctl.Get(T::kPhone));
  fido->SetText(ctl.Get(T::kFidoAddress));
  packet->SetText(ctl.Get(T::kPacketName));
  security->SetText(std::to_string(ctl.SysopSecurity()));
  sysop->SetText(ctl.Get(T::kSysopName));
  origin->SetText(ctl.Get(T::kDefaultOrigin));
  drive->SetText(std::string(1, ctl.WorkDriveLetter()));
  // The byte 0 (no flag, as in a new file) is an empty entry, which saves as 0 again.
  if (ctl.HoldFlag() != '\0') hold->SetText(std::string(1, UpperAscii(ctl.HoldFlag())));
  local->SetText(ctl.Get(T::kLocalPath));
  d.Focus(bbs);

  // The door refuses to start with a packet name that cannot name its files, so the
  // dialog does not end with one, whatever way it is closed: it says why below the fields
  // and puts the focus back on the name, and nothing is saved until the name is mended.
  bool told = false;
  for (app.ExecDialog(d); !IsPacketFileName(packet->text()); app.ExecDialog(d)) {
    if (!told) {
      told = true;
      d.Insert<StaticText>(Rect(3, 14, 78, 15),
                           "Not saved: the QWK packet name must be a file name,");
      d.Insert<StaticText>(Rect(3, 15, 78, 16), std::string(kPacketNameRule));
    }
    d.Focus(packet);
  }

  // Whatever way the dialog ended, the entries are saved. Fields wider than their input
  // (Town, Fido address, Your Name) are cut to the record's 35 characters by Set.
  ctl.Set(T::kBbsName, bbs->text());
  ctl.Set(T::kPhone, phone->text());
  ctl.Set(T::kPacketName, packet->text());
  ctl.Set(T::kLocalPath, local->text());
  ctl.Set(T::kDefaultOrigin, origin->text());
  ctl.Set(T::kTown, town->text());
  ctl.Set(T::kFidoAddress, fido->text());
  ctl.Set(T::kSysopName, sysop->text());
  // An emptied Work Drive entry stores one blank (the new-file value), an emptied Mail
  // holding entry the byte 0 (no flag): the record keeps a defined value either way.
  ctl.Set(T::kWorkDrive, std::string(1, drive->text().empty() ? ' ' : drive->text()[0]));
  ctl.SetSysopSecurity(
      static_cast<uint8_t>(DecimalOrZero(security->text(), Blanks::kLeading) & 0xFF));
  ctl.SetHoldFlag(hold->text().empty() ? '\0' : UpperAscii(hold->text()[0]));
  ctl.SetReservedWord1(200);
  SaveControl(env, ctl);
}

void RunLimitSettings(Application& app, Env& env, ControlRecord& ctl) {
  ctl = LoadControl(env);

  Dialog d(Rect(6, 1, 69, 14), "Dnld. Limit");
  d.Insert<StaticText>(Rect(3, 3, 61, 4),
                       "Default:  Connect Rate    Msgs Per Conf    Msgs Per Packet");
  struct RateRow {
    const char* label;
    int column;
  };
  const RateRow rates[4] = {{"300 ", 16}, {"1200 ", 15}, {"2400 ", 15}, {"9600+", 15}};
  std::array<InputLine*, 4> per_conf{};
  std::array<InputLine*, 4> per_packet{};
  for (int i = 0; i < 4; ++i) {
    int row = 5 + i;
    int label_width = static_cast<int>(std::string_view(rates[i].label).size()) + 1;
    per_conf[i] = d.Insert<InputLine>(Rect(32, row, 39, row + 1), 5);
    d.Insert<Label>(Rect(rates[i].column, row, rates[i].column + label_width, row + 1),
                    rates[i].label, per_conf[i]);
    per_packet[i] = d.Insert<InputLine>(Rect(49, row, 56, row + 1), 5);
    d.Insert<Label>(Rect(42, row, 44, row + 1), "-", per_packet[i]);
    LimitPair p = ctl.Limit(i);
    per_conf[i]->SetText(std::to_string(p.PerConference));
    per_packet[i]->SetText(std::to_string(p.PerPacket));
  }
  d.Insert<StaticText>(Rect(3, 11, 35, 12), "Tab next field / Enter save");
  d.Insert<Button>(Rect(5, 12, 15, 14), "~O~K", cmOK, true);
  d.Focus(per_conf[0]);

  app.ExecDialog(d);

  for (int i = 0; i < 4; ++i) {
    LimitPair p;
    p.PerConference =
        static_cast<uint16_t>(DecimalOrZero(per_conf[i]->text(), Blanks::kLeading) & 0xFFFF);
    p.PerPacket =
        static_cast<uint16_t>(DecimalOrZero(per_packet[i]->text(), Blanks::kLeading) & 0xFFFF);
    ctl.SetLimit(i, p);
  }
  SaveControl(env, ctl);
}

}  // namespace brivo::setup
