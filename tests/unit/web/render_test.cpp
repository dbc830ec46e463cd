/*
 * Checks how Renderer combines a view, a layout and a ViewData into a reply: escaping, base path,
 * choice of layout, security headers, broken templates and the reuse of parsed pages. The fixture
 * gives each test a temporary copy of the views; a test may edit it, then renders through Render
 * or AuthRender and inspects the ResponseWriter. Tests of kept pages need a clock set ahead,
 * because with an ordinary clock files written moments ago are too recent for their parsed form to
 * be kept. They also depend on the order of edits, waits and renders.
 */
#include "controllers/render.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

namespace fs = std::filesystem;

// Tries both ways out of a value: a tag for places where it stands as text, and a quote followed
// by an event handler for places where it stands inside an attribute.
constexpr char kHostile[] = "<script>alert(1)</script>\" onmouseover=\"x";
constexpr char kHostileEscaped[] =
    "&lt;script&gt;alert(1)&lt;/script&gt;&quot; onmouseover=&quot;x";

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A private copy of the real views, so that a test may break or edit them.
class RenderTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Runs before each test on a fresh fixture object, so the edits of one test do not reach the
    // next.
    fs::copy(fs::path(TOVAREL_SOURCE_DIR) / "app" / "views", views(), fs::copy_options::recursive);
  }

  fs::path views() const { return root_ / "views"; }

  // The name is relative to the views directory, and missing folders such as "probe" are created.
  // An existing file is truncated and rewritten in place, so it stays the same file with new
  // content. The stream is a temporary, closed at the end of its statement, so the text is in the
  // file before the next render reads it.
  void WriteView(const fs::path& name, std::string_view text) const {
    fs::create_directories((views() / name).parent_path());
    std::ofstream(views() / name, std::ios::trunc) << text;
  }

  Renderer MakeRenderer(std::string base_path = "") const {
    return Renderer(std::move(base_path), views());
  }
  // Returns once a file written now gets a later change time than file has. The file system's
  // clock moves in ticks, and a renderer whose clock runs ahead would keep a page parsed within
  // the tick of its file's last change.
  void WaitForTheNextTick(const fs::path& file) const {
    // Reads the change time, not the modification time: last_write_time can set the latter back,
    // while the former moves on with each such call. The pair of seconds and nanoseconds compares
    // in that order.
    const auto changed = [](const fs::path& path) {
      struct stat info {};
      EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
      return std::make_pair(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    };
    const auto last = changed(file);
    const fs::path probe = root_ / "tick";
    // Rewrites the probe without sleeping until its stamp passes the file's. If the file changed
    // at tick 100, probes stamped 100 keep the loop going and the first one stamped 101 ends it.
    // The probe lies under the same root as the views, so both are stamped by the same clock.
    do {
      std::ofstream(probe, std::ios::trunc) << "tick";
    } while (changed(probe) <= last);
  }

  // A renderer whose clock runs a day ahead, so that the files just written count as settled and
  // what it parsed is kept from one render to the next.
  Renderer KeepingRenderer() const {
    auto clock = std::make_shared<ManualClock>();
    clock->Advance(std::chrono::hours(24));
    return Renderer("", views(), clock);
  }

  // Must stay declared before root_, whose initializer calls temp_.path(); members are initialized
  // in order of declaration.
  test::TempDir temp_;
  fs::path root_ = temp_.path();
};

TEST_F(RenderTest, HostileValuesAreEscapedInTextAndAttributes) {
  ViewData data;
  data.Title = kHostile;
  data.ErrorCatch = kHostile;
  data.CSRF = kHostile;
  data.FormUsername = kHostile;
  data.ErrorDetail = kHostile;
  http::ResponseWriter w;
  MakeRenderer().AuthRender(w, "auth/login.html", data);

  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.headers().GetOr("Content-Type"), "text/html; charset=utf-8");
  // Looks for the payload and not for a bare script tag, which a page may rightly contain.
  EXPECT_FALSE(Contains(w.body(), "<script>alert(1)")) << w.body();
  EXPECT_FALSE(Contains(w.body(), "\" onmouseover=\"")) << w.body();
  // The closing tag is left out of the expected text because the layout adds its own words after
  // the title.
  EXPECT_TRUE(Contains(w.body(), std::string("<title>") + kHostileEscaped)) << w.body();
  EXPECT_TRUE(Contains(w.body(), std::string("id=\"sign-in-error\"><p>") + kHostileEscaped +
                                     "</p><p class=\"alert-detail\">" + kHostileEscaped + "</p>"));
  EXPECT_TRUE(
      Contains(w.body(), std::string("name=\"username\" value=\"") + kHostileEscaped + "\""));
  EXPECT_TRUE(
      Contains(w.body(), std::string("name=\"csrf_token\" value=\"") + kHostileEscaped + "\""));
}

TEST_F(RenderTest, EscapingFollowsTheContextOfEachValue) {
  // Puts one value into each context: HTML text, a link address, a JavaScript string, and text
  // inside a section.
  WriteView("probe/contexts.html",
            "{{%AUTOESCAPE context=\"HTML\"}}\n"
            "<p id=\"text\">{{ErrorCatch}}</p>\n"
            "<a id=\"url\" href=\"{{AdminId}}\">x</a>\n"
            "<script>var csrf = \"{{CSRF}}\";</script>\n"
            "{{#UserSession}}<b id=\"name\">{{Username}}</b>{{/UserSession}}\n");
  ViewData data;
  data.ErrorCatch = "<i>&";
  data.AdminId = "javascript:alert(1)";
  data.CSRF = "\";alert(1);//</script>";
  data.UserSession.UserId = "u-1";
  data.UserSession.Username = "<b>mallory</b>";
  http::ResponseWriter w;
  MakeRenderer().Render(w, "probe/contexts.html", data);

  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_TRUE(Contains(w.body(), "<p id=\"text\">&lt;i&gt;&amp;</p>")) << w.body();
  // Escaping characters would not disarm a javascript: address, as it holds none that HTML
  // escapes, so the whole value is replaced by "#".
  EXPECT_TRUE(Contains(w.body(), "<a id=\"url\" href=\"#\">")) << w.body();
  // Inside a script the quote becomes \x22 and the angle brackets \x3c and \x3e, so the value can
  // end neither the string nor the script element. The slashes stay as they are.
  EXPECT_TRUE(Contains(w.body(), "var csrf = \"\\x22;alert(1);//\\x3c/script\\x3e\";")) << w.body();
  EXPECT_TRUE(Contains(w.body(), "<b id=\"name\">&lt;b&gt;mallory&lt;/b&gt;</b>")) << w.body();
  // The public layout shows the session's name in its header as well.
  EXPECT_TRUE(Contains(w.body(), "<strong>&lt;b&gt;mallory&lt;/b&gt;</strong>")) << w.body();
}

TEST_F(RenderTest, TemplateWithoutAutoescapePragmaIsStillEscaped) {
  // Has no AUTOESCAPE line, unlike the other well-formed probe views with markers, and must still
  // escape both its text and its attribute.
  WriteView("probe/bare.html", "<p id=\"bare\">{{ErrorCatch}}</p><i title=\"{{CSRF}}\"></i>");
  ViewData data;
  data.ErrorCatch = kHostile;
  data.CSRF = kHostile;
  http::ResponseWriter w;
  MakeRenderer().AuthRender(w, "probe/bare.html", data);

  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_TRUE(Contains(w.body(), std::string("<p id=\"bare\">") + kHostileEscaped + "</p>"));
  EXPECT_TRUE(Contains(w.body(), std::string("title=\"") + kHostileEscaped + "\""));
}

TEST_F(RenderTest, BasePathIsTheMountPrefixWithSlashWhateverTheCallerSet) {
  struct Case {
    std::string base_path;
    std::string caller_value;
    std::string expected_link;
  };
  const Case cases[] = {
      {"", "", "href=\"/auth/admin-login\""},
      {"", "/evil/", "href=\"/auth/admin-login\""},
      {"/Tovarel", "", "href=\"/Tovarel/auth/admin-login\""},
      {"/Tovarel", "https://elsewhere.example/", "href=\"/Tovarel/auth/admin-login\""},
  };
  for (const Case& c : cases) {
    ViewData data;
    // Whatever is set here must lose to the renderer's own base path: "/evil/" with an empty mount
    // still gives "/auth/admin-login".
    data.BasePath = c.caller_value;
    http::ResponseWriter w;
    MakeRenderer(c.base_path).AuthRender(w, "auth/login.html", data);
    ASSERT_EQ(w.status(), 200) << w.body();
    EXPECT_TRUE(Contains(w.body(), c.expected_link)) << c.base_path << " " << c.caller_value;
    // An empty string is found in any text, so the check for absence makes sense only for a
    // non-empty value.
    if (!c.caller_value.empty()) {
      EXPECT_FALSE(Contains(w.body(), c.caller_value));
    }
  }
}

TEST_F(RenderTest, RenderChoosesLayoutByIsAdminAndAuthRenderAlwaysUsesTheAuthLayout) {
  // Each case renders one page and checks one string that must be there and one that must not. The
  // pairs are chosen to tell the layouts apart: with auth set, even an administrator gets the auth
  // layout without the staff link to manage users.
  struct Case {
    bool auth;
    bool is_admin;
    std::string present;
    std::string absent;
  };
  const Case cases[] = {
      {false, true, "layout-staff", "layout-public"},
      {false, true, "href=\"/auth/admin-logout\"", "href=\"/auth/logout\""},
      {false, false, "href=\"/auth/logout\"", "href=\"/auth/admin-logout\""},
      {false, false, "layout-public", "href=\"/admin/manage-user\""},
      {true, true, "layout-auth", "href=\"/admin/manage-user\""},
      {true, false, "layout-auth", "href=\"/auth/logout\""},
  };
  for (const Case& c : cases) {
    ViewData data;
    data.IsAdmin = c.is_admin;
    // The session is filled in because some cases look for the sign-out links of a signed-in user.
    data.UserSession.UserId = "0b7e2c4a-0000-4000-8000-000000000001";
    data.UserSession.Username = "ana";
    http::ResponseWriter w;
    Renderer renderer = MakeRenderer();
    if (c.auth) {
      renderer.AuthRender(w, "auth/login.html", data);
    } else {
      renderer.Render(w, "home/index.html", data);
    }
    ASSERT_EQ(w.status(), 200) << w.body();
    EXPECT_TRUE(Contains(w.body(), c.present)) << c.auth << c.is_admin << " " << c.present;
    EXPECT_FALSE(Contains(w.body(), c.absent)) << c.auth << c.is_admin << " " << c.absent;
  }
}

// Every page, from either renderer, refuses framing and sniffing and keeps its address on the
// site; a route that asked for no referrer at all keeps that.
TEST_F(RenderTest, EveryPageCarriesTheSecurityHeaders) {
  for (const bool auth : {true, false}) {
    for (const std::string preset : {"", "no-referrer"}) {
      http::ResponseWriter w;
      // Set before rendering, as a route would do, so that the renderer finds the header already
      // there.
      if (!preset.empty()) w.Header().Set("Referrer-Policy", preset);
      if (auth) {
        MakeRenderer().AuthRender(w, "auth/login.html", ViewData{});
      } else {
        MakeRenderer().Render(w, "home/index.html", ViewData{});
      }
      ASSERT_EQ(w.status(), 200) << w.body();
      const auto& headers = w.headers();
      EXPECT_EQ(headers.GetOr("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(headers.GetOr("X-Frame-Options"), "DENY");
      EXPECT_EQ(headers.GetOr("Content-Security-Policy"), "frame-ancestors 'none'");
      // Compares the full list of values, so a second Referrer-Policy beside the preset one would
      // fail. An empty preset expects just "same-origin", the other just "no-referrer".
      EXPECT_EQ(headers.Values("Referrer-Policy"),
                std::vector<std::string>{preset.empty() ? "same-origin" : preset});
      EXPECT_FALSE(headers.Has("Cache-Control")) << "left to the route";
    }
  }
}

TEST_F(RenderTest, AuthRenderPassesIsAdminOnToTheView) {
  for (bool is_admin : {true, false}) {
    ViewData data;
    data.IsAdmin = is_admin;
    http::ResponseWriter w;
    MakeRenderer().AuthRender(w, "auth/login.html", data);
    // Comparing with the flag tests both directions: when it is true the staff heading must be
    // present and the customer one absent, and the reverse when it is false.
    EXPECT_EQ(Contains(w.body(), "<h1>Staff sign in</h1>"), is_admin);
    EXPECT_EQ(Contains(w.body(), "<h1>Sign in</h1>"), !is_admin);
  }
}

TEST_F(RenderTest, BrokenFilesAnswer500NamingTheFile) {
  // The breakage receives the fixture, so it can delete files through views() or overwrite them
  // through WriteView. The reply must contain named_file, which differs from view when the layout
  // is the broken part.
  struct Case {
    std::string name;
    std::function<void(RenderTest&)> breakage;
    bool auth;
    std::string view;
    std::string named_file;
  };
  const Case cases[] = {
      {"public layout missing",
       [](RenderTest& t) { fs::remove(t.views() / "layouts" / "public.html"); }, false,
       "layouts/error.html", "layouts/public.html"},
      {"auth layout missing",
       [](RenderTest& t) { fs::remove(t.views() / "layouts" / "auth.html"); }, true,
       "auth/login.html", "layouts/auth.html"},
      {"view missing", [](RenderTest&) {}, false, "nowhere/missing.html", "nowhere/missing.html"},
      {"view with an unclosed section",
       [](RenderTest& t) { t.WriteView("probe/broken.html", "<p>{{#ErrorCatch}}oops</p>"); }, true,
       "probe/broken.html", "probe/broken.html"},
      {"layout with a bad marker",
       [](RenderTest& t) { t.WriteView("layouts/admin.html", "<p>{{/Nothing}}</p>"); }, false,
       "home/index.html", "layouts/admin.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from intact views. Otherwise the public layout deleted by the first case
    // would still be gone in the "view missing" case, which uses that layout too, and the reply
    // could name the wrong file.
    fs::remove_all(views());
    fs::copy(fs::path(TOVAREL_SOURCE_DIR) / "app" / "views", views(), fs::copy_options::recursive);
    c.breakage(*this);
    ViewData data;
    // Render picks the staff layout by this flag, so only the case that breaks that layout sets
    // it.
    data.IsAdmin = c.named_file == "layouts/admin.html";
    http::ResponseWriter w;
    if (c.auth) {
      MakeRenderer().AuthRender(w, c.view, data);
    } else {
      MakeRenderer().Render(w, c.view, data);
    }
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(w.headers().GetOr("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(Contains(w.body(), c.named_file)) << w.body();
    // A failed render must not leave part of a page in the body, which is sent as plain text.
    EXPECT_FALSE(Contains(w.body(), "<html")) << w.body();
  }
}

TEST_F(RenderTest, MissingPublicLayoutLeavesTheAuthPagesWorking) {
  fs::remove(views() / "layouts" / "public.html");
  // Construction succeeds with a layout missing; the failure belongs to the renders that need it.
  // The same renderer then serves all four pages, so an earlier failure must not spoil a later
  // page.
  const Renderer renderer = MakeRenderer();

  http::ResponseWriter error_page;
  renderer.Render(error_page, "layouts/error.html", ViewData{});
  http::ResponseWriter customer_home;
  renderer.Render(customer_home, "home/index.html", ViewData{});
  http::ResponseWriter sign_in;
  renderer.AuthRender(sign_in, "auth/login.html", ViewData{});
  http::ResponseWriter staff_home;
  ViewData staff;
  staff.IsAdmin = true;
  renderer.Render(staff_home, "home/index.html", staff);

  // The first two pages use the public layout and fail. The sign-in page uses the auth layout and
  // the staff page the admin one, so both still work.
  EXPECT_EQ(error_page.status(), 500);
  EXPECT_EQ(customer_home.status(), 500);
  EXPECT_EQ(sign_in.status(), 200);
  EXPECT_EQ(staff_home.status(), 200);
}

TEST_F(RenderTest, EditedTemplatesShowOnTheNextRender) {
  WriteView("probe/edit.html", "<p>first version</p>");
  // One renderer makes both renders, so the second shows whether it notices the edits; a new
  // renderer would prove nothing.
  const Renderer renderer = MakeRenderer();
  http::ResponseWriter before;
  renderer.Render(before, "probe/edit.html", ViewData{});
  ASSERT_TRUE(Contains(before.body(), "first version")) << before.body();

  WriteView("probe/edit.html", "<p>second version</p>");
  WriteView("layouts/public.html",
            "{{%AUTOESCAPE context=\"HTML\"}}<main class=\"edited\">{{>CONTENT}}</main>");
  http::ResponseWriter after;
  renderer.Render(after, "probe/edit.html", ViewData{});

  // Matching the whole body shows that the new view and the new layout were both picked up.
  EXPECT_EQ(after.body(), "<main class=\"edited\"><p>second version</p></main>");
}

// What was parsed is kept only while both files stay as they were: an edit that keeps the size
// and puts the old modification time back, a file replaced by another, one removed and put back.
TEST_F(RenderTest, KeptPagesFollowEveryChangeOfTheirFiles) {
  // The versions of this text differ in one letter only, so the size of the file never gives an
  // edit away.
  WriteView("probe/edit.html", "<p>version A</p>");
  WriteView("layouts/public.html", "{{%AUTOESCAPE context=\"HTML\"}}<main>{{>CONTENT}}</main>");
  const Renderer renderer = KeepingRenderer();
  const auto render = [&] {
    http::ResponseWriter w;
    renderer.Render(w, "probe/edit.html", ViewData{});
    return std::make_pair(w.status(), w.body());
  };
  using Page = std::pair<int, std::string>;
  EXPECT_EQ(render(), Page(200, "<main><p>version A</p></main>"));
  // Nothing changed since the first render, so this one can use the kept page and must give the
  // same result.
  EXPECT_EQ(render(), Page(200, "<main><p>version A</p></main>"));

  const fs::path view = views() / "probe" / "edit.html";
  const auto modified = fs::last_write_time(view);
  // Without this wait the edit could fall into the same tick as the first write. Size and
  // modification time will match as well, so nothing would tell version B from version A and the
  // old page could be served.
  WaitForTheNextTick(view);
  WriteView("probe/edit.html", "<p>version B</p>");
  fs::last_write_time(view, modified);
  EXPECT_EQ(render(), Page(200, "<main><p>version B</p></main>"));

  const fs::path layout = views() / "layouts" / "public.html";
  const fs::path replacement = root_ / "public.html";
  std::ofstream(replacement) << "{{%AUTOESCAPE context=\"HTML\"}}<div>{{>CONTENT}}</div>";
  // The new file takes over the layout's modification time and then its name. The path now leads
  // to another file, although the old one was never written to.
  fs::last_write_time(replacement, fs::last_write_time(layout));
  fs::rename(replacement, layout);
  EXPECT_EQ(render(), Page(200, "<div><p>version B</p></div>"));

  // A kept page must not outlive its view: once the file is gone the answer is the error, not the
  // last good page.
  fs::remove(view);
  const auto [status, body] = render();
  EXPECT_EQ(status, 500);
  EXPECT_TRUE(Contains(body, "probe/edit.html")) << body;

  // The view no longer exists, so the wait is measured against the layout. That file was created
  // after version B was written, so passing its change time also passes that of the old view.
  WaitForTheNextTick(layout);
  WriteView("probe/edit.html", "<p>version C</p>");
  EXPECT_EQ(render(), Page(200, "<div><p>version C</p></div>"));
  // Another view in the same layout is a page of its own.
  WriteView("probe/other.html", "<p>other</p>");
  http::ResponseWriter other;
  renderer.Render(other, "probe/other.html", ViewData{});
  EXPECT_EQ(other.body(), "<div><p>other</p></div>");
  // Goes back to the first view to show that rendering another one in the same layout did not mix
  // up the two.
  EXPECT_EQ(render(), Page(200, "<div><p>version C</p></div>"));
}

TEST_F(RenderTest, DataAndErrorsReachTheViewButPasswordsNever) {
  WriteView("probe/account.html",
            "{{%AUTOESCAPE context=\"HTML\"}}"
            "{{#Data}}[{{Username}}|{{Email}}|{{Status}}|{{Password}}|{{OldPassword}}]{{/Data}}"
            "{{#ErrorList}}<ul>{{#Errors}}<li>{{Error}}</li>{{/Errors}}</ul>{{/ErrorList}}");
  User user;
  user.Username = "ana";
  user.Email = "ana@example.com";
  user.Status = "Active";
  user.Password = "$2b$10$secret-hash";
  user.OldPassword = "$2b$10$older-hash";
  ViewData data;
  data.Data = user;
  data.Errors = {"Email is required", "Role <must> be set"};
  // Reduces the layout to its content, so the whole body can be compared exactly.
  WriteView("layouts/auth.html", "{{%AUTOESCAPE context=\"HTML\"}}{{>CONTENT}}");
  http::ResponseWriter w;
  MakeRenderer().AuthRender(w, "probe/account.html", data);

  EXPECT_EQ(w.body(),
            "[ana|ana@example.com|Active||]"
            "<ul><li>Email is required</li><li>Role &lt;must&gt; be set</li></ul>");

  // With no user and no errors both sections vanish together with their brackets and list tags,
  // which leaves an empty body.
  http::ResponseWriter empty;
  MakeRenderer().AuthRender(empty, "probe/account.html", ViewData{});
  EXPECT_EQ(empty.body(), "");
}

TEST_F(RenderTest, ConcurrentRendersEachGetTheirOwnPage) {
  auto clock = std::make_shared<ManualClock>();
  clock->Advance(std::chrono::hours(24));  // the pages are kept and shared between the threads
  const Renderer renderer("/Tovarel", views(), clock);
  constexpr int kThreads = 6;
  constexpr int kRendersPerThread = 15;
  // One list per thread, sized before the threads start and not resized while they run, so each
  // thread can add to its own without a lock.
  std::vector<std::vector<std::string>> failures(kThreads);
  {
    // A jthread joins when destroyed, so the end of this block waits for the threads and the lists
    // can be read after it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing it. The renderer
      // and the lists are captured by reference and outlive the threads.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRendersPerThread; ++i) {
          ViewData data;
          data.Title = "page-" + std::to_string(t) + "-" + std::to_string(i);
          // Neighbouring threads and successive renders alternate between the layouts: thread 0
          // starts with the staff page, thread 1 with the customer page. A page mixed up between
          // threads would then show the wrong sign-out link or title.
          data.IsAdmin = (t + i) % 2 == 0;
          http::ResponseWriter w;
          renderer.Render(w, "home/index.html", data);
          // The space after the title matters: without it "page-1-1" would also be found in the
          // page titled "page-1-10".
          const bool ok = w.status() == 200 && Contains(w.body(), "<title>" + data.Title + " ") &&
                          Contains(w.body(), "/Tovarel/auth/") &&
                          Contains(w.body(), "admin-logout") == data.IsAdmin;
          if (!ok) failures[t].push_back(data.Title);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t;
}

}  // namespace
}  // namespace tovarel
