/*
 * Feeds ReadPassword typed text from a string stream and compares the password or error, and the
 * prompts it writes, with a table of cases. Asking twice also turns the prompts on; asking once
 * writes none.
 */
#include "cli/password_input.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tovarel {
namespace {

struct Typed {
  std::string input;
  bool ask_twice;
  const char* password;  // nullptr: an error
  const char* error;
  const char* prompts;
};

TEST(PasswordInputTest, ATerminalAsksTwiceAndTheTwoMustAgree) {
  const Typed cases[] = {
      {"Secret1!\n", false, "Secret1!", "", ""},
      {"Secret1!\r\n", false, "Secret1!", "", ""},
      {"Secret1!", false, "Secret1!", "", ""},  // the last line needs no line end
      {"", false, nullptr, "--password is required (or type it on standard input)", ""},
      {"Secret1!\nSecret1!\n", true, "Secret1!", "", "Password: \nPassword again: \n"},
      {"Secret1!\nSecret2!\n", true, nullptr, "the two passwords typed differ",
       "Password: \nPassword again: \n"},
      {"Secret1!\n", true, nullptr, "--password is required (or type it on standard input)",
       "Password: \nPassword again: \n"},
  };
  for (const Typed& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream prompt;
    const auto read = ReadPassword(in, prompt, c.ask_twice);
    // A null password marks an expected error, so the result is dereferenced only when a password
    // is due.
    if (c.password != nullptr) {
      ASSERT_TRUE(read.ok()) << c.input << ": " << read.error().message();
      EXPECT_EQ(*read, c.password);
    } else {
      ASSERT_FALSE(read.ok()) << c.input;
      EXPECT_EQ(read.error().message(), c.error);
    }
    // Prompts are compared after errors too: with one line typed and two wanted, both prompts
    // still appear before the error.
    EXPECT_EQ(prompt.str(), c.prompts) << c.input;
  }
}

}  // namespace
}  // namespace tovarel
