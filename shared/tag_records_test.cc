/*
 * Compares the record codecs with byte images typed by hand at fixed offsets, so a wrong offset
 * shared by a setter and its getter still shows up. Poke and PokeStr build an image, Decode and
 * the getters read it, and the setters must give the same bytes. Images start out zeroed, so
 * comparing whole records also checks the bytes no call touched. Directory choice, access and
 * index names are checked with tables of cases.
 */
#include "shared/tag_records.h"

#include <gtest/gtest.h>

#include <set>

#include "shared/test_util.h"

namespace brivo {
namespace {

using testing::DiffOffsets;
using testing::Poke;
using testing::PokeStr;

TEST(StatusRecordTest, GoldenBytes) {
  std::string want(6253, '\0');
  // PokeStr puts the length first: 13 at offset 762, then the characters at 763 to 775.
  PokeStr(want, 762, "C:\\TAG\\NODE2\\");
  PokeStr(want, 814, "C:\\TAG\\DATA\\");
  Poke(want, 3628, {2});
  Poke(want, 3636, {1});
  StatusRecord r;
  r.SetSecondDataDir("C:\\TAG\\NODE2\\");
  r.SetMainDataDir("C:\\TAG\\DATA\\");
  r.SetStatusNode(2);
  r.SetMultiNodeFlag(1);
  // Equality covers all 6253 bytes, so a setter that writes outside its own field fails here too.
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);
  Result<StatusRecord> d = StatusRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->SecondDataDir(), "C:\\TAG\\NODE2\\");
  EXPECT_EQ(d->MainDataDir(), "C:\\TAG\\DATA\\");
  EXPECT_EQ(d->StatusNode(), 2);
  EXPECT_EQ(d->MultiNodeFlag(), 1);
}

TEST(StatusRecordTest, DirectoryRules) {
  StatusRecord st;
  st.SetMainDataDir("C:\\TAG\\");
  st.SetSecondDataDir("D:\\TAG2\\");
  st.SetStatusNode(3);
  struct Case {
    uint8_t multi;
    std::set<std::string> files;  // which files exist
    // Matters only when multi is 0: kAlways then still gives the status node "3", kMultiNodeOnly
    // gives "1". With multi at 1 both give "3".
    NodeSource source;
    std::string user_dir, boards_dir, node;
  } cases[] = {
      // Single node: both the main directory, whatever lies where.
      {0, {}, NodeSource::kAlways, "C:\\TAG\\", "C:\\TAG\\", "3"},
      {0, {"D:\\TAG2\\MBOARDS.DAT"}, NodeSource::kMultiNodeOnly, "C:\\TAG\\", "C:\\TAG\\", "1"},
      // Multi-node: each file decides its own directory.
      {1,
       {"C:\\TAG\\MBOARDS.DAT", "C:\\TAG\\USER.LST"},
       NodeSource::kAlways,
       "C:\\TAG\\",
       "C:\\TAG\\",
       "3"},
      {1, {"C:\\TAG\\USER.LST"}, NodeSource::kAlways, "C:\\TAG\\", "D:\\TAG2\\", "3"},
      {1, {"C:\\TAG\\MBOARDS.DAT"}, NodeSource::kMultiNodeOnly, "D:\\TAG2\\", "C:\\TAG\\", "3"},
      {1, {}, NodeSource::kAlways, "D:\\TAG2\\", "D:\\TAG2\\", "3"},
  };
  for (const Case& c : cases) {
    st.SetMultiNodeFlag(c.multi);
    std::vector<std::string> asked;
    // The lambda stands in for the disk: a file exists when its full path is in the row's set,
    // spelled exactly so. It also records each question for the check below.
    SystemDirs d = ResolveSystemDirs(st, c.source, [&](const std::string& name) {
      asked.push_back(name);
      return c.files.count(name) > 0;
    });
    EXPECT_EQ(d.UserDir, c.user_dir);
    EXPECT_EQ(d.BoardsDir, c.boards_dir);
    EXPECT_EQ(d.NodeNumber, c.node);
    EXPECT_EQ(d.MultiNode, c.multi != 0);
    // A single-node system must not look for files at all, so a stray MBOARDS.DAT in the second
    // directory cannot change the answer.
    if (!c.multi) {
      EXPECT_TRUE(asked.empty());
    }
  }
  st.SetStatusNode(12);
  st.SetMultiNodeFlag(1);
  EXPECT_EQ(ResolveSystemDirs(st, NodeSource::kAlways, [](const std::string&) { return true; })
                .NodeNumber,
            "12");
}

TEST(BoardRecordTest, GoldenBytes) {
  std::string want(505, '\0');
  PokeStr(want, 0, "\x03\x03General chat");
  Poke(want, 65, {2, 1, 7});
  PokeStr(want, 68, "C:\\TAG\\MSG\\GENERAL\\");
  PokeStr(want, 133, "Brivo test system, Utrecht");
  Poke(want, 199, {'B'});
  Poke(want, 201, {20, 30});
  PokeStr(want, 209, "SECRET");
  Poke(want, 226, {2});
  Poke(want, 228, {0});
  PokeStr(want, 251, "BRIVO_TEST");
  Poke(want, 284, {1, 2});
  // Words are stored low byte first: 0x18 + 0x01 * 256 = 280, and 0x2A = 42.
  Poke(want, 286, {0x18, 0x01, 0x2A, 0x00});  // net 280, node 42
  // Bytes no field names, as TAG might leave them.
  Poke(want, 200, {0x5A});
  Poke(want, 500, {0x11, 0x22});

  Result<BoardRecord> d = BoardRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->BoardName(), "\x03\x03General chat");
  EXPECT_EQ(d->BoardKind(), kBoardEchomail);
  EXPECT_EQ(d->StorageType(), kStorageMsgDirectory);
  EXPECT_EQ(d->BaseBoard(), 7);
  EXPECT_EQ(d->BoardPath(), "C:\\TAG\\MSG\\GENERAL\\");
  EXPECT_EQ(d->OriginLine(), "Brivo test system, Utrecht");
  EXPECT_EQ(d->AccessFlag(), 'B');
  EXPECT_EQ(d->ReadLevel(), 20);
  EXPECT_EQ(d->WriteLevel(), 30);
  EXPECT_EQ(d->BoardPassword(), "SECRET");
  EXPECT_EQ(d->AnonymousMode(), 2);
  EXPECT_EQ(d->NameMode(), 0);
  EXPECT_EQ(d->EchoTag(), "BRIVO_TEST");
  EXPECT_EQ(d->UseOwnAddress(), 1);
  EXPECT_EQ(d->BoardZone(), 2);
  EXPECT_EQ(d->BoardNet(), 280);
  EXPECT_EQ(d->BoardNode(), 42);

  BoardRecord r;
  r.SetBoardName("\x03\x03General chat");
  r.SetBoardKind(kBoardEchomail);
  r.SetStorageType(kStorageMsgDirectory);
  r.SetBaseBoard(7);
  r.SetBoardPath("C:\\TAG\\MSG\\GENERAL\\");
  r.SetOriginLine("Brivo test system, Utrecht");
  r.SetAccessFlag('B');
  r.SetReadLevel(20);
  r.SetWriteLevel(30);
  r.SetBoardPassword("SECRET");
  r.SetAnonymousMode(2);
  r.SetNameMode(0);
  r.SetEchoTag("BRIVO_TEST");
  r.SetUseOwnAddress(1);
  r.SetBoardZone(2);
  r.SetBoardNet(280);
  r.SetBoardNode(42);
  // A record built by setters alone has zeros where no field lies, so the stray bytes at 200, 500
  // and 501 are cleared before comparing.
  std::string named = want;
  Poke(named, 200, {0});
  Poke(named, 500, {0, 0});
  EXPECT_EQ(r.bytes(), named) << DiffOffsets(r.bytes(), named);

  // Editing a decoded record keeps the unnamed bytes.
  d->SetReadLevel(21);
  // Only byte 201 may differ. Its neighbour 0x5A at 200 must survive, as must the write level at
  // 202.
  std::string edited = want;
  Poke(edited, 201, {21});
  EXPECT_EQ(d->bytes(), edited);
}

TEST(UserListRecordTest, GoldenBytesAndFlags) {
  std::string want(585, '\0');
  PokeStr(want, 0, "JOHN SMITH");
  PokeStr(want, 37, "Johnny");
  Poke(want, 464, {0x0C, 0x00, 0x03, 0x00, 0x10, 0x27});  // number 12, private 3, public 10000
  Poke(want, 497, {100});
  // A flag letter is the bit numbered by its code minus 64, from the low bit of the first byte:
  // "@" is bit 0, "A" bit 1, and "_" is 95 - 64 = 31, the top bit of the fourth byte.
  Poke(want, 509, {0x03, 0x00, 0x00, 0x80});  // "@", "A", "_"
  Poke(want, 584, {0xEE});                    // a byte no field names

  Result<UserListRecord> d = UserListRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->UserName(), "JOHN SMITH");
  EXPECT_EQ(d->SecondName(), "Johnny");
  EXPECT_EQ(d->UserNumber(), 12);
  EXPECT_EQ(d->PrivateCount(), 3);
  EXPECT_EQ(d->PublicCount(), 10000);
  EXPECT_EQ(d->UserSecurity(), 100);
  for (char c : std::string("@A_")) EXPECT_TRUE(d->HasFlag(c)) << c;
  // "^" is bit 30, right beside the set "_", while "?" and "a" lie outside the range "@" to "_".
  for (char c : std::string("BZ^a? ")) EXPECT_FALSE(d->HasFlag(c)) << c;

  d->SetPublicCount(10002);
  d->SetFlag('B', true);
  d->SetFlag('_', false);
  d->SetFlag('a', true);  // not a flag letter: ignored
  std::string edited = want;
  Poke(edited, 468, {0x12, 0x27});
  // "B" is bit 2, so 0x03 becomes 0x07, and clearing "_" empties the fourth byte. Were "a" not
  // ignored, it would be bit 33, in byte 513 past the flags.
  Poke(edited, 509, {0x07, 0x00, 0x00, 0x00});
  EXPECT_EQ(d->bytes(), edited) << DiffOffsets(d->bytes(), edited);
}

TEST(UserListRecordTest, SecondNameReadsAtMostFortyCharacters) {
  std::string b(585, '\0');
  // The length byte claims 60 and there are 60 characters to read, so a getter that trusted it
  // would return 60 instead of 40.
  b[37] = static_cast<char>(60);
  for (size_t i = 38; i < 38 + 60; ++i) b[i] = 'n';
  Result<UserListRecord> d = UserListRecord::Decode(b);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->SecondName(), std::string(40, 'n'));
}

TEST(NamesListEntryTest, GoldenBytes) {
  std::string want(39, '\0');
  PokeStr(want, 0, "MARY JONES");
  Poke(want, 37, {0x2C, 0x01});  // record 300
  NamesListEntry e;
  e.SetIndexName("MARY JONES");
  e.SetIndexRecord(300);
  EXPECT_EQ(e.bytes(), want);
  Result<NamesListEntry> d = NamesListEntry::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->IndexName(), "MARY JONES");
  EXPECT_EQ(d->IndexRecord(), 300);
}

TEST(AccessRuleTest, LevelAndFlag) {
  // The user holds flag "B" alone. The rows with "@" still pass on security level, so "@" on a
  // board asks for no flag.
  std::string flags(4, '\0');
  flags[0] = 0x04;  // "B"
  struct Case {
    uint8_t read_level;
    char access_flag;
    // Compared as unsigned: read as a signed byte, level 200 would be -56 and let security 100 in.
    uint8_t security;
    bool want;
  } cases[] = {
      {10, '@', 10, true},  {11, '@', 10, false}, {10, 'B', 50, true},  {10, 'C', 50, false},
      {0, '@', 0, true},    {255, '@', 255, true}, {200, '@', 100, false},  // unsigned
      {10, 'b', 50, false},  // lower case is no flag letter
  };
  for (const Case& c : cases)
    EXPECT_EQ(MayRead(c.read_level, c.access_flag, c.security, flags), c.want)
        << int(c.read_level) << " " << c.access_flag << " " << int(c.security);

  BoardRecord board;
  board.SetReadLevel(10);
  board.SetWriteLevel(200);
  board.SetAccessFlag('@');
  UserListRecord user;
  // 150 lies between the read level 10 and the write level 200, so the two checks must use
  // different fields.
  user.SetUserSecurity(150);
  EXPECT_TRUE(MayReadBoard(board, user));
  EXPECT_FALSE(MayPostBoard(board, user));
  // Security equal to the level is enough.
  user.SetUserSecurity(200);
  EXPECT_TRUE(MayPostBoard(board, user));
}

// Each kind of ending is stripped once. In "John Smith. " the last character is a blank, so no dot
// goes in the first step and the dot is left once the blank is removed.
TEST(NamesListTest, NormalizeIndexName) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"John Smith", "JOHN SMITH"},
      {"John Smith.", "JOHN SMITH"},
      {"John Smith...", "JOHN SMITH"},
      {"John Smith  ", "JOHN SMITH"},
      {"John Smith. ", "JOHN SMITH."},  // dots first, then blanks
      {"John Smith .", "JOHN SMITH"},
      {"o'brien \x81", "O'BRIEN \x81"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeIndexName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace brivo
