/*
 * Renders email templates through LoadEmailTemplate and checks the resulting HTML. Two tests use
 * the application's own templates, so a change to their wording or links can fail here; the others
 * write small templates into a temporary directory. Recipient supplies a user whose fields contain
 * markup and password hashes, which lets the tests see both escaping and leaks. Failures must come
 * back as errors that name the template file.
 */
#include "mail/email_template.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

// TOVAREL_SOURCE_DIR has to be defined by the build as the path of the source tree, or this does
// not compile.
const std::filesystem::path kTemplates =
    std::filesystem::path(TOVAREL_SOURCE_DIR) / "app" / "email_templates";

User Recipient() {
  User user;
  // Dereferenced without a check, so the literal must remain a valid UUID.
  user.Id = *Uuid::Parse("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");
  user.Username = "anna";
  user.FirstName = "Anna";
  // The apostrophe and angle brackets must come out as "&#39;", "&lt;" and "&gt;".
  user.LastName = "O'Neil <Admin>";
  user.Email = "anna@example.com";
  // Both hashes are recognisable text, so a template that printed one could be caught by a search.
  user.Password = "$2b$10$secret-hash";
  user.OldPassword = "$2b$10$older-hash|";
  return user;
}

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

TEST(EmailTemplateTest, ActivationEmailShowsTheLinkAsButtonAndText) {
  // The members are filled by position: recipient, application name, verification link, then the
  // two sign-in links. Swapping two strings would still compile.
  const AccountVerification data{Recipient(), "Tovarel Pay",
                                 "https://pay.example.com/account/verify?id=abc-_1&e=xyz", "", ""};
  const Result<std::string> html = LoadEmailTemplate(kTemplates / "confirmation.html", data);
  ASSERT_TRUE(html.ok()) << html.error().message();
  // In the button, in the text link's href and as visible text; "&" escaped everywhere.
  EXPECT_EQ(Count(*html, "https://pay.example.com/account/verify?id=abc-_1&amp;e=xyz"), 3u);
  EXPECT_NE(html->find("Activate my account"), std::string::npos);
  EXPECT_NE(html->find("Tovarel Pay"), std::string::npos);
  EXPECT_NE(html->find("Hello Anna O&#39;Neil &lt;Admin&gt;,"), std::string::npos);
  EXPECT_EQ(html->find("secret-hash"), std::string::npos);
  EXPECT_EQ(html->find("<Admin>"), std::string::npos);
}

TEST(EmailTemplateTest, PasswordChangedEmailShowsBothSignInLinks) {
  const AccountVerification data{Recipient(), "Tovarel", "", "https://pay.example.com/auth/login",
                                 "https://pay.example.com/auth/admin-login"};
  const Result<std::string> html =
      LoadEmailTemplate(kTemplates / "success-reset-password.html", data);
  ASSERT_TRUE(html.ok()) << html.error().message();
  // Including href and the closing quote counts links alone and leaves out the visible text, which
  // the next check covers.
  EXPECT_EQ(Count(*html, "href=\"https://pay.example.com/auth/login\""), 2u);
  EXPECT_NE(html->find(">https://pay.example.com/auth/login</a>"), std::string::npos);
  EXPECT_NE(html->find(">https://pay.example.com/auth/admin-login</a>"), std::string::npos);
  // The verification link is empty in this data, so nothing of the activation email may show up.
  EXPECT_EQ(html->find("account/verify"), std::string::npos);
}

TEST(EmailTemplateTest, ValuesAreEscapedForWhereTheyLand) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "mail.html";
  // Puts the same value in an attribute and in text, because the two places need different
  // treatment. The last section tests an empty string, which must drop the section with its
  // content.
  test::WriteFile(file,
                  "<a href=\"{{VerificationURL}}\">{{VerificationURL}}</a>"
                  "{{#Person}}<b title=\"{{FirstName}}\">{{Email}}</b>{{/Person}}"
                  "{{#FrontendLoginURL}}hidden{{/FrontendLoginURL}}");
  User user = Recipient();
  user.FirstName = "\"><script>alert(1)</script>";
  const AccountVerification data{user, "", "javascript:alert(1)", "", ""};
  const Result<std::string> html = LoadEmailTemplate(file, data);
  ASSERT_TRUE(html.ok()) << html.error().message();
  // As a link target the "javascript:" address is replaced by "#", while as plain text it is shown
  // unchanged. In the title the quote becomes "&quot;", so it cannot end the attribute.
  EXPECT_EQ(*html,
            "<a href=\"#\">javascript:alert(1)</a>"
            "<b title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">anna@example.com</b>");
}

TEST(EmailTemplateTest, FailsOnAMissingBrokenOrMisspeltTemplate) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* source;  // nullptr: no file at all
    const char* error;
  };
  // Field names are case-sensitive: "VerificationUrl" is refused although "VerificationURL"
  // exists. Password is a member of User, yet a template cannot name it, so a template edit cannot
  // put a hash into an email.
  const Case cases[] = {
      {"missing.html", nullptr, "No such file or directory"},
      {"unclosed.html", "{{#Person}}{{FirstName}}", "parse error"},
      {"misspelt.html", "<a href=\"{{VerificationUrl}}\">go</a>",
       "no field named \"VerificationUrl\""},
      {"password.html", "{{#Person}}{{Password}}{{/Person}}", "no field named \"Password\""},
  };
  for (const Case& c : cases) {
    const std::filesystem::path file = dir.path() / c.name;
    if (c.source) test::WriteFile(file, c.source);
    const Result<std::string> html = LoadEmailTemplate(file, {Recipient(), "Tovarel", "", "", ""});
    ASSERT_FALSE(html.ok()) << c.name;
    EXPECT_NE(html.error().message().find(c.error), std::string::npos) << html.error().message();
    // The message must also hold the full path, so that a failure can be traced to its template.
    EXPECT_NE(html.error().message().find(file.string()), std::string::npos) << c.name;
  }
}

TEST(EmailTemplateTest, ReadsTheFileAtEveryCall) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "mail.html";
  const AccountVerification data{Recipient(), "Tovarel", "", "", ""};
  test::WriteFile(file, "one {{AppName}}");
  EXPECT_EQ(*LoadEmailTemplate(file, data), "one Tovarel");
  // Overwrites the same path; a result cached by file name would still say "one" and fail the next
  // check.
  test::WriteFile(file, "two {{AppName}}");
  EXPECT_EQ(*LoadEmailTemplate(file, data), "two Tovarel");
}

}  // namespace
}  // namespace tovarel
