/*
 * Exercises record files and text files against a temporary directory that stands for drive C, and
 * checks both the status codes they return and the bytes left on disk. The fixture routes file
 * access through a fault-injecting environment, so a test can make a chosen seek, read, write or
 * close fail, or shrink the disk. One test leaves that environment aside and lets the operating
 * system refuse a write in a child process. The text-file fixture builds on the record-file one
 * and shares its directory and environment.
 */
#include "platform/typed_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_env.h"

namespace brivo {
namespace {

class TypedFileTest : public ::testing::Test {
 protected:
  // The drive variable makes names on C: land in dir_, so a test can prepare or inspect the same
  // file directly through dir_.
  TypedFileTest() : env_(Env::Default()) { env_.SetEnvVar("BRIVO_DRIVE_C", dir_.path()); }
  TempDir dir_;
  FaultEnv env_;
};

TEST_F(TypedFileTest, WritesSeeksAndReadsWholeRecords) {
  TypedFile f(env_, 4);
  ASSERT_TRUE(f.Create("C:\\RECS.DAT").ok());
  for (const char* r : {"aaaa", "bbbb", "cccc"}) ASSERT_TRUE(f.Write(r).ok());
  EXPECT_EQ(*f.SizeInRecords(), 3u);
  EXPECT_TRUE(*f.AtEof());
  // Seek counts records, not bytes: record 1 starts at byte 4, so the write replaces bbbb in place
  // and leaves the position at 2.
  ASSERT_TRUE(f.Seek(1).ok());
  ASSERT_TRUE(f.Write("BBBB").ok());
  EXPECT_EQ(f.Position(), 2u);
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(dir_.ReadFile("RECS.DAT"), "aaaaBBBBcccc");

  // The lower-case name must reach the file created in upper case, and a closed object can be
  // opened again.
  ASSERT_TRUE(f.OpenExisting("c:\\recs.dat", OpenMode::kRead).ok());
  std::string rec;
  ASSERT_TRUE(f.Seek(2).ok());
  ASSERT_TRUE(f.Read(&rec).ok());
  EXPECT_EQ(rec, "cccc");
  EXPECT_TRUE(*f.AtEof());
  EXPECT_EQ(f.Read(&rec).code(), dos_error::kReadPastEof);
  EXPECT_EQ(f.Write("dddd").code(), dos_error::kAccessDenied);  // opened read-only
}

TEST_F(TypedFileTest, AppendsAfterTheLastRecordAndTruncates) {
  dir_.WriteFile("RECS.DAT", "aaaabbbb");
  TypedFile f(env_, 4);
  ASSERT_TRUE(f.OpenExisting("C:\\RECS.DAT", OpenMode::kReadWrite).ok());
  // Seeking to the record count, here 2, puts the pointer right behind the last record, so the
  // write extends the file to 12 bytes. Truncating at record 1 then cuts it to 4.
  ASSERT_TRUE(f.Seek(*f.SizeInRecords()).ok());
  ASSERT_TRUE(f.Write("cccc").ok());
  ASSERT_TRUE(f.Seek(1).ok());
  ASSERT_TRUE(f.TruncateHere().ok());
  EXPECT_EQ(*f.SizeInRecords(), 1u);
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(dir_.ReadFile("RECS.DAT"), "aaaa");
}

TEST_F(TypedFileTest, PartialLastRecordIsReadPastEnd) {
  dir_.WriteFile("RECS.DAT", "aaaabb");  // a torn last record
  TypedFile f(env_, 4);
  ASSERT_TRUE(f.OpenExisting("C:\\RECS.DAT", OpenMode::kRead).ok());
  // Six bytes at four a record count as one record; the two left over are not counted.
  EXPECT_EQ(*f.SizeInRecords(), 1u);
  std::string rec;
  ASSERT_TRUE(f.Read(&rec).ok());
  EXPECT_EQ(f.Read(&rec).code(), dos_error::kReadPastEof);
  EXPECT_EQ(f.Position(), 1u);  // the failed read did not move the file pointer
}

// A partial record puts the file pointer back; when that fails, the caller hears of the
// failure rather than of an end of records at a position that is no longer true.
TEST_F(TypedFileTest, FailedSeekBackAfterAPartialRecordIsReported) {
  dir_.WriteFile("RECS.DAT", "aaaabb");
  TypedFile f(env_, 4);
  ASSERT_TRUE(f.OpenExisting("C:\\RECS.DAT", OpenMode::kRead).ok());
  std::string rec;
  ASSERT_TRUE(f.Read(&rec).ok());
  // Armed only after the good read, so the fault meets the seek that would put the pointer back
  // from byte 6 to byte 4.
  env_.FailNth(FaultOp::kSeek, 1, dos_error::kDeviceReadFault);
  EXPECT_EQ(f.Read(&rec).code(), dos_error::kDeviceReadFault);
  EXPECT_EQ(env_.Count(FaultOp::kSeek), 1);
}

// One record by number, the file opened and closed around the read: a record not there
// whole names the file, and a close that fails after a good read is the answer.
TEST_F(TypedFileTest, ReadTypedRecordReadsOneWholeRecord) {
  dir_.WriteFile("RECS.DAT", "aaaabbbbcc");  // a torn third record
  struct Case {
    uint64_t n;
    int code;
    std::string bytes;
  };
  // Record 2 starts at byte 8 of 10 and has only two of its four bytes; record 7 would start at
  // byte 28, past the end. Both give the same code.
  const Case cases[] = {
      {0, dos_error::kNone, "aaaa"},
      {1, dos_error::kNone, "bbbb"},
      {2, dos_error::kReadPastEof, ""},
      {7, dos_error::kReadPastEof, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Result<std::string> r = ReadTypedRecord(env_, "C:\\RECS.DAT", 4, c.n);
    EXPECT_EQ(r.status().code(), c.code);
    if (r.ok()) {
      EXPECT_EQ(*r, c.bytes);
    }
    if (c.code == dos_error::kReadPastEof) {
      EXPECT_THAT(r.status().context(), ::testing::EndsWith("RECS.DAT"));
    }
  }
  EXPECT_EQ(ReadTypedRecord(env_, "C:\\NONE.DAT", 4, 0).status().code(), dos_error::kFileNotFound);
  // Record 0 was read whole in the loop above, so the code expected here can only come from the
  // close.
  env_.FailNth(FaultOp::kClose, 1, dos_error::kDeviceReadFault);
  EXPECT_EQ(ReadTypedRecord(env_, "C:\\RECS.DAT", 4, 0).status().code(),
            dos_error::kDeviceReadFault);
}

TEST_F(TypedFileTest, OperationsOnAClosedFileAreFileNotOpen) {
  TypedFile f(env_, 4);
  std::string rec;
  EXPECT_EQ(f.Read(&rec).code(), dos_error::kFileNotOpen);
  EXPECT_EQ(f.Write("aaaa").code(), dos_error::kFileNotOpen);
  EXPECT_EQ(f.Close().code(), dos_error::kFileNotOpen);
  // A missing file and a missing directory on the way to it are told apart, and neither failed
  // open leaves the object open.
  EXPECT_EQ(f.OpenExisting("C:\\NONE.DAT", OpenMode::kRead).code(), dos_error::kFileNotFound);
  EXPECT_EQ(f.OpenExisting("C:\\NODIR\\NONE.DAT", OpenMode::kRead).code(),
            dos_error::kPathNotFound);
  EXPECT_FALSE(f.is_open());
}

TEST_F(TypedFileTest, ShortReadIsReadPastEnd) {
  dir_.WriteFile("RECS.DAT", "aaaabbbb");
  // The file holds two whole records, but the first read delivers two bytes of four. The pointer
  // must go back to the record's start: left at byte 2, the next read would give aabb instead of
  // aaaa.
  Fault f;
  f.op = FaultOp::kRead;
  f.short_read = 2;
  env_.Inject(f);
  TypedFile t(env_, 4);
  ASSERT_TRUE(t.OpenExisting("C:\\RECS.DAT", OpenMode::kRead).ok());
  std::string rec;
  EXPECT_EQ(t.Read(&rec).code(), dos_error::kReadPastEof);
  ASSERT_TRUE(t.Read(&rec).ok());  // the fault was for the first read only
  EXPECT_EQ(rec, "aaaa");
}

TEST_F(TypedFileTest, FullDiskIsDiskWriteError) {
  TypedFile t(env_, 4);
  ASSERT_TRUE(t.Create("C:\\RECS.DAT").ok());
  // Room for 6 bytes takes the first record and leaves 2, too few for the second.
  env_.SetDiskSpace(6);
  ASSERT_TRUE(t.Write("aaaa").ok());
  Status s = t.Write("bbbb");
  EXPECT_EQ(s.code(), dos_error::kDiskWrite);
  EXPECT_THROW(Check(s), RunError);
  // EXPECT_THROW does not hand over the exception, so the check runs again to read its code. This
  // block alone would pass if nothing were thrown.
  try {
    Check(s);
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 101);
  }
}

TEST_F(TypedFileTest, NthWriteFailure) {
  // Only the second write to the named file fails; the third goes through, and the count of 3
  // includes the failed one.
  env_.FailNth(FaultOp::kWrite, 2, dos_error::kDiskWrite, "recs.dat");
  TypedFile t(env_, 1);
  ASSERT_TRUE(t.Create("C:\\RECS.DAT").ok());
  EXPECT_TRUE(t.Write("a").ok());
  EXPECT_EQ(t.Write("b").code(), dos_error::kDiskWrite);
  EXPECT_TRUE(t.Write("c").ok());
  EXPECT_EQ(env_.Count(FaultOp::kWrite), 3);
}

// A real full disk: the file-size limit of a child process stops its writes.
TEST_F(TypedFileTest, FileSizeLimitIsDiskWriteError) {
  std::string host = dir_.Path("BIG.DAT");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status alone: 1 for a failed create, 2 for a write that
  // should have fitted, 3 for a wrong error code. It leaves by _exit so that it runs no
  // destructors, which would include that of the directory it shares with the parent.
  if (pid == 0) {
    // By default this signal kills the process that exceeds the limit; ignored, it lets the write
    // return an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // 1024 bytes hold exactly two records of 512, so the third write is the one refused. Set after
    // the fork, the limit does not touch the test process.
    struct rlimit rl = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &rl);
    TypedFile t(Env::Default(), 512);
    if (!t.Create(host).ok()) _exit(1);
    std::string rec(512, 'x');
    if (!t.Write(rec).ok() || !t.Write(rec).ok()) _exit(2);
    _exit(t.Write(rec).code() == dos_error::kDiskWrite ? 0 : 3);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  // The exit status means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(dir_.ReadFile("BIG.DAT").size(), 1024u);
}

TEST_F(TypedFileTest, WrongRecordSizeIsRejected) {
  TypedFile t(env_, 4);
  ASSERT_TRUE(t.Create("C:\\RECS.DAT").ok());
  // Three bytes for a four-byte record are refused outright, with nothing written, so the file
  // stays at zero records.
  EXPECT_FALSE(t.Write("abc").ok());
  EXPECT_EQ(*t.SizeInRecords(), 0u);
}

// ---------------------------------------------------------------------------------------

class TextFileTest : public TypedFileTest {
 protected:
  // ReadLine yields true for each line and false at the end of the text, which ends the loop. The
  // open is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> ReadAll(const char* name) {
    TextFile t(env_);
    EXPECT_TRUE(t.OpenRead(name).ok());
    std::vector<std::string> lines;
    std::string line;
    while (*t.ReadLine(&line)) lines.push_back(line);
    return lines;
  }
};

TEST_F(TextFileTest, WritesLinesWithCrLf) {
  TextFile t(env_);
  ASSERT_TRUE(t.Create("C:\\BRIVO.LOG").ok());
  ASSERT_TRUE(t.WriteLine("first").ok());
  // Write adds no line end, so this and the next call make one line.
  ASSERT_TRUE(t.Write("sec").ok());
  ASSERT_TRUE(t.WriteLine("ond").ok());
  ASSERT_TRUE(t.Close().ok());
  ASSERT_TRUE(t.Append("c:\\brivo.log").ok());
  ASSERT_TRUE(t.WriteLine("third").ok());
  ASSERT_TRUE(t.Close().ok());
  EXPECT_EQ(dir_.ReadFile("BRIVO.LOG"), "first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(t.Append("C:\\NONE.LOG").code(), dos_error::kFileNotFound);
}

TEST_F(TextFileTest, ReadsCrLfAndLfLinesCutAt255) {
  std::string longline(300, 'x');
  // The 300 x's come back as 255; the other 45 are dropped and do not form a line of their own, so
  // "after" is the next line.
  dir_.WriteFile("IN.TXT", "dos\r\nunix\n\r\n\nlast cr\r\n" + longline + "\r\nafter\nno end");
  std::vector<std::string> lines = ReadAll("C:\\IN.TXT");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "dos");
  EXPECT_EQ(lines[1], "unix");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "last cr");
  EXPECT_EQ(lines[5], std::string(255, 'x'));
  EXPECT_EQ(lines[6], "after");
  EXPECT_EQ(lines[7], "no end");
}

TEST_F(TextFileTest, LineOfExactly255AndLinesAcrossTheBuffer) {
  std::string content;
  // Each line takes 257 bytes in the file, and its letter changes from line to line, so a lost,
  // repeated or shifted line shows up.
  for (int i = 0; i < 2000; ++i)
    content += std::string(255, static_cast<char>('a' + i % 26)) + "\r\n";
  dir_.WriteFile("BIG.TXT", content);
  std::vector<std::string> lines = ReadAll("C:\\BIG.TXT");
  ASSERT_EQ(lines.size(), 2000u);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(lines[i], std::string(255, static_cast<char>('a' + i % 26))) << i;
  }
}

TEST_F(TextFileTest, CtrlZEndsTheTextAndAppendWritesOverIt) {
  // The last byte is a Ctrl-Z. Were it kept on appending, the new line would lie behind the end
  // mark and never be read.
  dir_.WriteFile("OLD.TXT", "one\r\ntwo\r\n\x1a");
  EXPECT_THAT(ReadAll("C:\\OLD.TXT"), ::testing::ElementsAre("one", "two"));
  TextFile t(env_);
  ASSERT_TRUE(t.Append("C:\\OLD.TXT").ok());
  ASSERT_TRUE(t.WriteLine("three").ok());
  ASSERT_TRUE(t.Close().ok());
  EXPECT_EQ(dir_.ReadFile("OLD.TXT"), "one\r\ntwo\r\nthree\r\n");
}

// Append seeks twice: to the last byte (a Ctrl-Z there is written over), then to where
// the text goes on. The first may fail harmlessly; the second leaves nowhere to write.
TEST_F(TextFileTest, AppendFailsWhenItCannotSeekToTheEnd) {
  struct Case {
    int failing_seek;
    int code;  // of Append
  } cases[] = {{1, 0}, {2, dos_error::kDeviceReadFault}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_seek);
    dir_.WriteFile("OLD.TXT", "one\r\n");
    // The fault of the previous pass must not carry over, and the file is written anew because the
    // first case extends it.
    env_.ClearFaults();
    env_.FailNth(FaultOp::kSeek, c.failing_seek, dos_error::kDeviceReadFault);
    TextFile t(env_);
    EXPECT_EQ(t.Append("C:\\OLD.TXT").code(), c.code);
    EXPECT_EQ(t.is_open(), c.code == 0);
    if (t.is_open()) {
      ASSERT_TRUE(t.WriteLine("two").ok());
      ASSERT_TRUE(t.Close().ok());
    }
    EXPECT_EQ(dir_.ReadFile("OLD.TXT"), c.code == 0 ? "one\r\ntwo\r\n" : "one\r\n");
  }
}

TEST_F(TextFileTest, EmptyFileHasNoLinesAndWrongDirectionIsRefused) {
  dir_.WriteFile("EMPTY.TXT", "");
  TextFile t(env_);
  ASSERT_TRUE(t.OpenRead("C:\\EMPTY.TXT").ok());
  EXPECT_TRUE(t.AtEof());
  std::string line;
  EXPECT_FALSE(*t.ReadLine(&line));
  EXPECT_EQ(t.Write("x").code(), dos_error::kNotOpenForOutput);
  // The object goes from reading to writing without a Close in between.
  ASSERT_TRUE(t.Create("C:\\OUT.TXT").ok());
  EXPECT_EQ(t.ReadLine(&line).status().code(), dos_error::kNotOpenForInput);
}

TEST_F(TextFileTest, FullDiskOnFlushIsDiskWriteError) {
  TextFile t(env_);
  ASSERT_TRUE(t.Create("C:\\BRIVO.LOG").ok());
  // The line takes 8 bytes with its line end. WriteLine only fills the buffer, so the shortage
  // appears when Close flushes: three bytes reach the file, and a caller that ignores the result
  // of Close misses the loss.
  env_.SetDiskSpace(3);
  ASSERT_TRUE(t.WriteLine("a line").ok());  // buffered
  EXPECT_EQ(t.Close().code(), dos_error::kDiskWrite);
  EXPECT_EQ(dir_.ReadFile("BRIVO.LOG"), "a l");
}

}  // namespace
}  // namespace brivo
