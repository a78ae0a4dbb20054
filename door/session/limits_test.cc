/*
 * Tests the size parser on its own, then the reading of the limits from an in-memory environment,
 * so that variables set on the host cannot change the outcome. Bad values are checked by the text
 * of the message as well as by the missing result, since the message is what tells the sysop which
 * variable to mend.
 */
#include "door/session/limits.h"

#include <gtest/gtest.h>

#include "platform/mem_env.h"

namespace brivo {
namespace {

TEST(Limits, SizeSettings) {
  // The two long numbers fail at different checks: the row of nines alone has more than nineteen
  // digits, while 9999999999G has only ten but passes the bound once multiplied by 2^30.
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"0", 0},
      {"1024", 1024},
      {"16M", 16ull << 20},
      {"16m", 16ull << 20},
      {"3k", 3072},
      {"2G", 2ull << 30},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"1.5M", std::nullopt},
      {"12 M", std::nullopt},
      {"16MB", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"9999999999G", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSizeSetting(c.text), c.bytes) << c.text;
}

TEST(Limits, DefaultsAndSettings) {
  MemEnv env;
  std::string error;
  std::optional<DoorLimits> l = ReadDoorLimits(env, &error);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->reply_packet_bytes, 16u << 20);
  EXPECT_EQ(l->unpacked_bytes, 64u << 20);
  EXPECT_EQ(l->reply_bytes, 1u << 20);
  EXPECT_EQ(l->kept_replies, 100u);
  EXPECT_EQ(l->kept_bytes, 64u << 20);
  EXPECT_EQ(l->stall_timeout.count(), 60);

  // The variables stay set from here on, so the later reads that fail still have the good 1k and 3
  // before them.
  env.SetEnvVar("BRIVO_MAX_REP_SIZE", "1k");
  env.SetEnvVar("BRIVO_MAX_KEPT", "3");
  env.SetEnvVar("BRIVO_STALL_TIMEOUT", "5");
  l = ReadDoorLimits(env, &error);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->reply_packet_bytes, 1024u);
  EXPECT_EQ(l->kept_replies, 3u);
  EXPECT_EQ(l->stall_timeout.count(), 5);

  // A count or a time takes no suffix; a bad value names the variable.
  env.SetEnvVar("BRIVO_STALL_TIMEOUT", "5k");
  EXPECT_FALSE(ReadDoorLimits(env, &error));
  EXPECT_NE(error.find("BRIVO_STALL_TIMEOUT=5k is not a number of seconds"), std::string::npos)
      << error;
  // Unset again, so that the next bad value is the only one.
  env.SetEnvVar("BRIVO_STALL_TIMEOUT", std::nullopt);
  env.SetEnvVar("BRIVO_MAX_UNPACKED", "lots");
  EXPECT_FALSE(ReadDoorLimits(env, &error));
  EXPECT_NE(error.find("BRIVO_MAX_UNPACKED=lots is not a size"), std::string::npos) << error;
}

TEST(Limits, QwkeSetting) {
  MemEnv env;
  std::string error;
  EXPECT_TRUE(ReadDoorLimits(env, &error)->qwke);
  const struct {
    const char* value;
    // Here nullopt means the value is refused; the empty string counts as unset and gives the
    // default, on.
    std::optional<bool> qwke;
  } cases[] = {{"off", false}, {"OFF", false}, {"on", true}, {"On", true}, {"", true},
               {"no", std::nullopt}, {"0", std::nullopt}};
  for (const auto& c : cases) {
    env.SetEnvVar("BRIVO_QWKE", c.value);
    std::optional<DoorLimits> l = ReadDoorLimits(env, &error);
    ASSERT_EQ(l.has_value(), c.qwke.has_value()) << c.value;
    if (l) {
      EXPECT_EQ(l->qwke, *c.qwke) << c.value;
    } else {
      EXPECT_NE(error.find("BRIVO_QWKE=" + std::string(c.value) + " is not on or off"),
                std::string::npos)
          << error;
    }
  }
}

}  // namespace
}  // namespace brivo
