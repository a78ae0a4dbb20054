// brivo --check on the demo installation written under umask 007 with brivomnt run for
// both nodes: all checks pass, and each way of breaking the installation a new sysop meets
// is reported with its fix and a non-zero exit code. The check changes no file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "shared/tag_records.h"
#include "tests/support/demo_program.h"

namespace brivo::e2e {
namespace {

namespace fs = std::filesystem;

// Every file and folder under a directory with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // The map is keyed by path, so two snapshots compare with == whatever order the iterator visits
  // the entries. The root directory itself has no entry.
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    // lstat describes a symbolic link itself, not its target. An entry that cannot be examined is
    // left out of the map.
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    // Time to the nanosecond and mode go in beside the bytes, so rewriting a file with the same
    // contents or changing its permissions also makes two snapshots differ.
    std::string v = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    " " + std::to_string(st.st_mode);
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      v += " " + bytes.str();
    }
    out[e.path().string()] = v;
  }
  return out;
}

// Host and Inst are public because the damage functions in kBrokenCases are not members and reach
// the installation only through a reference to this fixture.
class BrivoCheckTest : public DemoProgramTest {
 public:
  // The host path of a DOS name of the installation (the spelling on disk).
  std::string Host(std::string_view dos) {
    // This relies on the drive mapping that SetUp puts into env_. A name that cannot be resolved
    // records a non-fatal failure and gives an empty string, so the caller goes on running.
    Result<std::string> h = env_.HostPath(dos);
    EXPECT_TRUE(h.ok()) << dos;
    return h.ok() ? *h : std::string();
  }
  const testbbs::Installation& Inst() const { return inst_; }

 protected:
  // The mask belongs to the whole process and is inherited by the programs a test starts. It is
  // set before SetUp runs, and the destructor puts the old one back so that later tests are not
  // affected.
  BrivoCheckTest() : DemoProgramTest("brivo"), old_mask_(::umask(007)) {}
  ~BrivoCheckTest() override { ::umask(old_mask_); }

  void SetUp() override {
    DemoProgramTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // for here before inst_ is used.
    if (HasFatalFailure()) return;
    // This mapping serves Host inside the test process; the programs get theirs separately through
    // DriveSetting in their options.
    env_.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    const std::string brivomnt = ProgramPath("brivomnt");
    ASSERT_FALSE(brivomnt.empty());
    for (int node : {1, 2}) {
      RunOptions o;
      o.args = {inst_.TagDir(node)};
      o.cwd = Host(inst_.DoorDir());
      o.env = {inst_.DriveSetting()};
      RunResult r = RunProgram(brivomnt, o);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }

  // brivo --check for both nodes, with `env` added to the node's environment.
  RunResult Check(std::vector<std::string> env = {}) {
    RunOptions o;
    o.args = {"--check", "-D" + inst_.TagDir(1) + "\\", "-D" + inst_.TagDir(2)};
    o.cwd = Host(inst_.DoorDir());
    o.env = {inst_.DriveSetting()};
    // The case's entries follow the drive setting, which stays in place for every run.
    o.env.insert(o.env.end(), env.begin(), env.end());
    return RunProgram(program_, o);
  }

  static std::vector<std::string> FailLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    // rfind with position 0 can match only at the start of the line, so an "ok" line or the
    // closing summary that mentions a failure is not counted.
    for (std::string l; std::getline(in, l);)
      if (l.rfind("FAIL  ", 0) == 0) lines.push_back(l);
    return lines;
  }

  FaultEnv env_{Env::Default()};

 private:
  mode_t old_mask_;
};

TEST_F(BrivoCheckTest, AGoodInstallationPassesEveryCheckAndIsLeftAsItWas) {
  // Taken after SetUp, so the files brivomnt wrote are part of the baseline.
  const auto before = Snapshot(dir_.path());
  RunResult r = Check();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(FailLines(r.out).empty()) << r.out;
  for (const char* line :
       {"ok    BRIVO.CTL in ", "ok    packet name \"", "ok    node 1: area change lists present",
        "ok    node 2: area change lists present", "ok    zip of the archiver",
        "ok    sz of the protocol", "ok    shared files: all ",
        "brivo --check: all checks passed"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(Snapshot(dir_.path()), before) << "the check changed a file";
}

std::string Slurp(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  // Truncating an existing file keeps its permission bits, so a changed record does not also alter
  // the file's mode.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Record 0 of a typed file, changed in place.
template <typename R>
void ChangeFirstRecord(const std::string& path, const std::function<void(R&)>& change) {
  std::string bytes = Slurp(path);
  // Decode is given the whole file, but only the record at offset 0 is used. The ASSERT leaves
  // just this function; the test notices through HasFatalFailure.
  Result<R> rec = R::Decode(bytes);
  ASSERT_TRUE(rec.ok()) << path;
  change(*rec);
  // The bytes put back must be exactly kSize long, otherwise every later record would shift.
  bytes.replace(0, R::kSize, rec->bytes());
  Spit(path, bytes);
}

// One way of breaking the good installation, and what the check must say about it.
struct BrokenCase {
  // Used as the test name suffix, so it must be unique and hold no blanks or punctuation.
  const char* name;
  std::function<void(BrivoCheckTest&)> do_break;
  // Either NAME=value, as in BRIVO_MAX_REPLY=lots, or a bare name, as BRIVO_DRIVE_D in the case
  // that expects an unmapped drive.
  std::vector<std::string> env;       // added to the node's environment
  std::vector<std::string> fail_has;  // every FAIL line has the first; some line each other
};

class BrivoCheckBrokenTest : public BrivoCheckTest,
                             public ::testing::WithParamInterface<BrokenCase> {};

// The check names what is wrong and its fix in FAIL lines, exits 1, and changes nothing.
TEST_P(BrivoCheckBrokenTest, IsReportedWithItsFix) {
  const BrokenCase& c = GetParam();
  c.do_break(*this);
  if (HasFatalFailure()) return;
  // Taken after the damage, so only changes made by the check itself can show up.
  const auto before = Snapshot(dir_.path());
  RunResult r = Check(c.env);
  std::vector<std::string> fails = FailLines(r.out);
  EXPECT_FALSE(fails.empty()) << r.out;
  // The wanted texts may be spread over several FAIL lines; each needs just one line that holds
  // it.
  for (const std::string& want : c.fail_has) {
    bool found = false;
    for (const std::string& l : fails) found = found || l.find(want) != std::string::npos;
    EXPECT_TRUE(found) << "no FAIL line with: " << want << "\n" << r.out;
  }
  for (const std::string& l : fails) {
    // This is the opposite direction: a FAIL line without the first text means the damage upset
    // some other check as well.
    EXPECT_NE(l.find(c.fail_has[0]), std::string::npos) << "unexpected: " << l;
    EXPECT_NE(l.find("; fix: "), std::string::npos) << l;
  }
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" checks failed"), std::string::npos) << r.out;
  EXPECT_EQ(Snapshot(dir_.path()), before) << "the check changed a file";
}

const BrokenCase kBrokenCases[] = {
    {"MissingMboards",
     [](BrivoCheckTest& t) { fs::remove(t.Host(t.Inst().DataDir() + "\\MBOARDS.DAT")); },
     {},
     {"MBOARDS.DAT", "check the data directories of STATUS.DAT"}},
    {"BoardOnUnmappedDrive",
     [](BrivoCheckTest& t) {
       ChangeFirstRecord<BoardRecord>(t.Host(t.Inst().DataDir() + "\\MBOARDS.DAT"),
                                      [](BoardRecord& b) { b.SetBoardPath("D:\\MSGS\\LOCAL\\"); });
     },
     {"BRIVO_DRIVE_D"},
     {"drive not mapped", "set BRIVO_DRIVE_D to the host directory of drive D:"}},
    {"PacketNameWithABlank",
     [](BrivoCheckTest& t) {
       ChangeFirstRecord<ControlRecord>(t.Host(t.Inst().DoorDir() + "\\BRIVO.CTL"),
                                        [](ControlRecord& c) { c.SetPacketName("MY BBS"); });
     },
     {},
     {"packet name \"MY BBS\"", "set it with brivoset"}},
    {"DoitMissing",
     [](BrivoCheckTest& t) { fs::remove(t.Host(t.Inst().DoorDir() + "\\doit.sh")); },
     {},
     {"doit.sh", "copy /usr/share/brivo/doit.sh into the door's directory"}},
    {"ArchiverNotOnPath",
     [](BrivoCheckTest& t) {
       // The expected line names "pkzip" without "-a", so only the command's first word is looked
       // up. The case needs a PATH that has no pkzip.
       ChangeFirstRecord<MenuRecord>(t.Host(t.Inst().DoorDir() + "\\brivo.mnu"), [](MenuRecord& m) {
         MenuEntry e = m.Entry(1);
         e.OutCommand = "pkzip -a";
         m.SetEntry(1, e);
       });
     },
     {},
     {"pkzip of the archiver", "not found on PATH", "install it"}},
    {"BrivomntNotRunForNode2",
     [](BrivoCheckTest& t) {
       // Node 1 keeps its own lists, so every FAIL line must name node 2.
       for (const char* n : {"brivoare.ne2", "brivoare.ol2", "brivoare.de2"})
         fs::remove(t.Host(t.Inst().DoorDir() + "\\" + n));
     },
     {},
     {"node 2: brivomnt has not been run for this node", "brivomnt 'C:\\TAG\\NODE2\\'"}},
    {"SharedFileNotGroupWritable",
     [](BrivoCheckTest& t) {
       // These four bits make 0644, the mode expected in the message. They replace the old mode
       // entirely.
       fs::permissions(t.Host(t.Inst().DoorDir() + "\\BRIVOHOL.DAT"),
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
     },
     {},
     {"BRIVOHOL.DAT (0644", "not group-writable, so another node's user cannot write it",
      "&& chmod g+rw '", "umask 007"}},
    {"LimitThatIsNoNumber",
     [](BrivoCheckTest&) {},
     {"BRIVO_MAX_REPLY=lots"},
     {"BRIVO_MAX_REPLY", "correct the variable in the node's environment"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrivoCheckBrokenTest, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& i) {
                           return i.param.name;
                         });

TEST_F(BrivoCheckTest, WithoutADirectoryOfANodeSaysHowToNameIt) {
  // The options are built here because Check passes -D for both nodes.
  RunOptions o;
  o.args = {"--check"};
  o.cwd = Host(inst_.DoorDir());
  o.env = {inst_.DriveSetting()};
  RunResult r = RunProgram(program_, o);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("FAIL  TAG directory: no -D given; fix: run brivo --check in the door's "
                       "directory with each node's -D"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace brivo::e2e
