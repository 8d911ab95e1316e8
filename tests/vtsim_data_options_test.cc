// vtsim's options for the data area's faults: flash silence, spoilt block answers, noise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vtsim_options.h"

namespace {

TEST(VtsimDataOptions, FaultsOfTheDataArea) {
  sim::VtsimOptions o;
  std::string error;
  ASSERT_TRUE(sim::ParseVtsimOptions(
      {"--flash-silent", "--block-fault", "2:no-ack", "--block-fault", "3:cut=20",
       "--block-fault", "3:checksum=0x3F", "--block-fault", "4:length=257", "--noise",
       "0.001:42"},
      o, &error))
      << error;
  EXPECT_TRUE(o.faults.flashSilent);
  // Four --block-fault options leave three entries, because the two for 3 are merged under one
  // key.
  ASSERT_EQ(o.faults.blockFaults.size(), 3u);
  EXPECT_TRUE(o.faults.blockFaults.at(2).noAck);
  EXPECT_EQ(o.faults.blockFaults.at(3).cutAt, 20);
  EXPECT_EQ(o.faults.blockFaults.at(3).checksum, 0x3F);  // both faults on one request
  EXPECT_FALSE(o.faults.blockFaults.at(3).noAck);
  // 257 does not fit in a byte, so this shows that a length is held wider than a checksum.
  EXPECT_EQ(o.faults.blockFaults.at(4).length, 257);
  EXPECT_DOUBLE_EQ(o.faults.lineNoise, 0.001);
  EXPECT_EQ(o.faults.noiseSeed, 42u);

  // With no colon and seed after the rate, the seed is 1; the rate 1 is itself allowed.
  sim::VtsimOptions plain;
  ASSERT_TRUE(sim::ParseVtsimOptions({"--noise", "1"}, plain, &error));
  EXPECT_DOUBLE_EQ(plain.faults.lineNoise, 1.0);
  EXPECT_EQ(plain.faults.noiseSeed, 1u);

  sim::VtsimOptions blocks;
  ASSERT_TRUE(sim::ParseVtsimOptions({"--block-noise", "0.25:9"}, blocks, &error));
  EXPECT_DOUBLE_EQ(blocks.faults.blockNoise, 0.25);
  // The two noise rates are set apart from each other, but both options write the same noiseSeed.
  EXPECT_DOUBLE_EQ(blocks.faults.lineNoise, 0.0);
  EXPECT_EQ(blocks.faults.noiseSeed, 9u);
}

TEST(VtsimDataOptions, BadValuesAreRefused) {
  // Numbers sit just past their limits: 256 for a one-byte checksum, 65536 for a 16-bit length.
  // "nan" needs its own row, since it compares false with both 0 and 1.
  const std::vector<std::vector<std::string>> bad = {
      {"--block-fault"},           {"--block-fault", "0:no-ack"},
      {"--block-fault", "2"},      {"--block-fault", "2:late"},
      {"--block-fault", "x:cut=1"}, {"--block-fault", "2:checksum=256"},
      {"--block-fault", "2:length=65536"}, {"--noise"},
      {"--noise", "1.5"},          {"--noise", "-0.1"},
      {"--noise", "nan"},          {"--noise", "0.1:x"},
      {"--noise", ""},             {"--block-noise"},
      {"--block-noise", "2"},      {"--block-noise", "0.5:"},
  };
  for (const auto& args : bad) {
    // A row without a value has no args[1], so the option itself names it.
    SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
    sim::VtsimOptions o;
    // Fresh for each row, so an earlier row's message cannot satisfy the last check.
    std::string error;
    EXPECT_FALSE(sim::ParseVtsimOptions(args, o, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
