/*
 * Runs parseServerOptions on argument lists and checks the options or the error text it returns.
 * The parse helper stands in for the command line and the machine, so the processor count is an
 * input and results do not depend on the host. Each result splits into a value and an optional
 * error, and the error is checked before the value is relied on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

Result<ServerOptions> parse(std::vector<const char*> arguments, unsigned processors = 8) {
  // The program name takes the first place, as in argv, so the options under test begin at index
  // 1.
  arguments.insert(arguments.begin(), "insertion-plan-server");
  return parseServerOptions(static_cast<int>(arguments.size()), arguments.data(), processors);
}

TEST(ServerOptions, DefaultsFollowTheMachineAndEachOther) {
  struct Case {
    std::vector<const char*> arguments;
    unsigned processors;
    unsigned threads, queue, connections;
  };
  // Threads default to the processors and queue to the threads. The connections fit 4 * (threads +
  // queue) with a floor of 64: 20 and 20 give 160, 3 and 3 give 24 and so 64, 30 and 0 give 120. A
  // given value replaces its default.
  const Case cases[] = {
      {{}, 8, 8, 8, 64},
      {{}, 20, 20, 20, 160},
      {{"--threads", "3"}, 20, 3, 3, 64},
      {{"--threads", "30", "--queue", "0"}, 1, 30, 0, 120},
      {{"--connections", "5"}, 8, 8, 8, 5},
  };
  for (const Case& c : cases) {
    const auto [options, error] = parse(c.arguments, c.processors);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(options.threads, c.threads);
    EXPECT_EQ(options.queue, c.queue);
    EXPECT_EQ(options.connections, c.connections);
  }
  const auto [options, error] = parse({});
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 8080);
  EXPECT_EQ(options.maxBody, 67108864u);
  EXPECT_EQ(options.timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.planTimeout, std::chrono::seconds(20));
  EXPECT_EQ(options.idleTimeout, std::chrono::seconds(5));
}

TEST(ServerOptions, ReadsAddressesAndSeconds) {
  // The brackets around an IPv6 host keep its colons apart from the port's and are not part of the
  // host. Port 0 is accepted.
  const auto [options, error] = parse({"--listen", "[::1]:0", "--timeout", "0.5", "--plan-timeout", "0.0001",
                                       "--idle-timeout", "90", "--max-body", "1024"});
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(options.planTimeout, std::chrono::milliseconds(1));  // rounded up, never to 0
  EXPECT_EQ(options.idleTimeout, std::chrono::seconds(90));
  EXPECT_EQ(options.maxBody, 1024u);
  EXPECT_EQ(parse({"--listen", "127.0.0.2:65535"}).value.port, 65535);  // parsed only; nothing listens
}

TEST(ServerOptions, UsageErrorsNameTheOption) {
  struct Case {
    std::vector<const char*> arguments;
    std::string expected;
  };
  // Each message is compared whole, so a change of wording must be made here too. Zero is refused
  // for threads but lies within the range for queue. The unknown option gives the same message
  // with or without a value, so its name is judged before a missing value is.
  const Case cases[] = {
      {{"--threads", "0"}, "option --threads takes a whole number from 1 to 1048576, not 0"},
      {{"--queue", "1x"}, "option --queue takes a whole number from 0 to 1048576, not 1x"},
      {{"--listen", "localhost"}, "--listen localhost is not HOST:PORT"},
      {{"--listen", ":80"}, "--listen :80 is not HOST:PORT"},
      {{"--listen", "[]:80"}, "--listen []:80 is not HOST:PORT"},
      {{"--timeout", "-1"}, "option --timeout takes seconds above 0 and at most a week, not -1"},
      {{"--plan-timeout", "inf"}, "option --plan-timeout takes seconds above 0 and at most a week, not inf"},
      {{"--max-body", "0"}, "option --max-body takes a whole number of bytes above 0, not 0"},
      {{"--timeout"}, "option --timeout needs a value"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"--verbose", "1"}, "unknown option --verbose"},
  };
  for (const Case& c : cases) {
    const auto [options, error] = parse(c.arguments);
    ASSERT_TRUE(error) << c.expected;
    EXPECT_EQ(*error, c.expected);
  }
}

}  // namespace
