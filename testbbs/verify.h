// Consistency checks of an installation's files, for tests of the builder and of every
// program that changes the files (after a session, the same checks still hold).
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "testbbs/bbs_builder.h"

namespace brivo::testbbs {

// Checks, and returns one line per problem found (empty when all is well):
//  - every record file has a whole number of records of its size: STATUS.DAT of each node
//    (one record), USER.LST, names.lst, mboards.DAT, oflmsg.usr, BRIVO.CTL (at least one),
//    brivo.mnu (at least two), the "lastread" file of every *.MSG area, and the shared
//    bases' files;
//  - every "*.MSG" file is at least a header long;
//  - each shared base agrees with itself: as many MSGIDX.BBS, MSGTOIDX.BBS and MSGHDR.BBS
//    records, each header's number and board equal to its index record's and its addressee
//    equal to its MSGTOIDX.BBS record, text blocks inside MSGTXT.BBS and not shared
//    between messages, MSGINFO.BBS TotalMsgs and TotalOnBoard equal to the counts of the
//    index and HighMsg at least the highest number.
// The boards and bases are taken from the installation's mboards.DAT as stored.
std::vector<std::string> VerifyInstallation(Env& env, const Installation& inst);

// The same checks for one shared base directory (host path).
std::vector<std::string> VerifyMessageBase(Env& env, const std::string& host_dir);

}  // namespace brivo::testbbs
