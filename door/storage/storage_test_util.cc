/*
 * Prepares an empty base for tests, appends to it through a staged message file, and checks a base
 * by comparing its files with one another. The check reads the raw files instead of going through
 * BaseReader, and returns an empty string when they agree or a description of the first
 * disagreement.
 */
#include "door/storage/storage_test_util.h"

#include <algorithm>
#include <map>
#include <vector>

#include "door/storage/hudson.h"
#include "door/storage/msg_file.h"

namespace brivo::storage {

void EmptyBaseTest::SetUp() {
  MakeEmptyBase(tmp_, "base");
  base_ = tmp_.Path("base");
  options_.sync = false;
  // With no waiting time, an append that meets a held lock gives up at once instead of slowing the
  // test.
  options_.lock_timeout = std::chrono::milliseconds(0);
}

Result<uint16_t> EmptyBaseTest::AppendText(Env& env, const BaseMessage& m, std::string_view text,
                                           int board) {
  // Filler bytes take the place of the message header, so the text starts at offset kSize; names
  // and subject are passed separately in `m`. The file is written without `env`, which therefore
  // acts on the append alone.
  tmp_.WriteFile("TMP1.msg", std::string(MsgHeader::kSize, 'h') + std::string(text));
  return AppendBaseMessage(env, BaseLocation{base_, board}, tmp_.Path("TMP1.msg"), m, options_);
}

std::string EmptyBaseTest::BaseFile(std::string_view name) const {
  return tmp_.ReadFile("base/" + std::string(name));
}

std::string CheckBaseConsistent(Env& env, const std::string& dir) {
  // A missing file reads as empty.
  auto read = [&](std::string_view name) {
    std::string out;
    if (!env.ReadFile(dir + "\\" + std::string(name), &out).ok()) out.clear();
    return out;
  };
  const std::string info_bytes = read(kMsgInfoFile);
  const std::string idx = read(kMsgIdxFile), toidx = read(kMsgToIdxFile), hdr = read(kMsgHdrFile);
  const std::string txt = read(kMsgTxtFile), echo = read(kEchoMailFile);
  // A missing MSGINFO.BBS has size 0 and fails here, while the other files may all be missing if
  // the totals are zero.
  if (info_bytes.size() != MsgInfoRecord::kSize) return "MSGINFO.BBS is not one record";
  if (idx.size() % MsgIdxRecord::kSize || toidx.size() % MsgToIdxRecord::kSize ||
      hdr.size() % MsgHdrRecord::kSize || txt.size() % kTextRecordSize || echo.size() % 2) {
    return "a partial record at the end of a file";
  }
  const size_t n = idx.size() / MsgIdxRecord::kSize;
  // Equal counts let one position `p` index all three files in the loop below.
  if (toidx.size() / MsgToIdxRecord::kSize != n || hdr.size() / MsgHdrRecord::kSize != n) {
    return "record counts differ: MSGIDX " + std::to_string(n) + ", MSGTOIDX " +
           std::to_string(toidx.size() / MsgToIdxRecord::kSize) + ", MSGHDR " +
           std::to_string(hdr.size() / MsgHdrRecord::kSize);
  }
  MsgInfoRecord info = *MsgInfoRecord::Decode(info_bytes);
  std::map<int, int> per_board;
  std::vector<int> numbers;
  int prev = 0;
  uint64_t text_end = 0;
  const uint64_t text_records = txt.size() / kTextRecordSize;
  for (size_t p = 0; p < n; ++p) {
    MsgIdxRecord i = *MsgIdxRecord::Decode(std::string_view(idx).substr(p * 3, 3));
    MsgToIdxRecord t = *MsgToIdxRecord::Decode(std::string_view(toidx).substr(p * 36, 36));
    MsgHdrRecord h = *MsgHdrRecord::Decode(std::string_view(hdr).substr(p * 187, 187));
    const std::string at = " at position " + std::to_string(p);
    if (i.MsgNum() != h.MsgNum() || i.Board() != h.Board()) return "MSGIDX and MSGHDR differ" + at;
    if (t.WhoTo() != h.WhoTo()) return "MSGTOIDX and MSGHDR differ" + at;
    // `prev` starts at 0, so the first number must be at least 1. Strict rising also leaves
    // `numbers` sorted, which the HighMsg and ECHOMAIL.BBS checks rely on.
    if (h.MsgNum() <= prev) return "numbers do not rise" + at;
    prev = h.MsgNum();
    numbers.push_back(h.MsgNum());
    ++per_board[h.Board()];
    // Gaps between texts are accepted, overlaps are not: a text of 3 records from 5 sets
    // `text_end` to 8, so the next may start at 8 or later, but not at 7.
    if (h.NumBlocks() < 1 || h.StartBlock() < text_end ||
        h.StartBlock() + static_cast<uint64_t>(h.NumBlocks()) > text_records) {
      return "text records outside MSGTXT.BBS or overlapping" + at;
    }
    text_end = h.StartBlock() + static_cast<uint64_t>(h.NumBlocks());
  }
  if (info.TotalMsgs() != n) {
    return "TotalMsgs " + std::to_string(info.TotalMsgs()) + " but " + std::to_string(n) + " messages";
  }
  if (info.HighMsg() != (numbers.empty() ? 0 : numbers.back())) return "HighMsg is not the highest";
  for (int b = 1; b <= kMaxBaseBoard; ++b) {
    // For a board without messages, per_board[b] yields 0, so its total must be 0 too.
    if (info.TotalOnBoard(b) != per_board[b]) return "TotalOnBoard of board " + std::to_string(b);
  }
  std::vector<int> words;
  // A word is one less than the message number it names: word 0 means message 1. Words may stand
  // in any order, hence the sort, but a repeated or absent one makes the lists differ.
  for (size_t i = 0; i < echo.size(); i += 2) words.push_back(GetU16(echo, i) + 1);
  std::sort(words.begin(), words.end());
  if (words != numbers) return "ECHOMAIL.BBS does not name every message once";
  return "";
}

}  // namespace brivo::storage
