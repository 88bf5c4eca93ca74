/*
 * Checks the URL, query, escape and header helpers through their public functions, without any
 * network. Many inputs sit where two readings are possible, such as "+" in a path or a colon in a
 * host, and the expected text settles which one holds.
 */
#include <gtest/gtest.h>

#include "base/http/wire/escape.h"
#include "base/http/wire/headers.h"
#include "base/http/wire/query.h"
#include "base/http/wire/url.h"

namespace loom::http {
namespace {

TEST(HeadersTest, MatchesNamesInAnyCaseAndKeepsRepeats) {
  Headers headers{{"X-Tag", "a"}, {"x-tag", "b"}};
  EXPECT_EQ(headers.Get("X-TAG"), "a");
  EXPECT_EQ(headers.GetAll("X-TAG"), (std::vector<std::string>{"a", "b"}));
  // The value passed in views a field that Set removes, so this holds only while Set copies first.
  headers.Set("X-Tag", headers.Get("X-Tag"));
  EXPECT_EQ(headers.GetAll("X-Tag"), std::vector<std::string>{"a"});
  EXPECT_FALSE(headers.Has("X-Ta"));
}

TEST(HeadersTest, RefusesFieldsThatCouldStartAnother) {
  EXPECT_TRUE(IsValidHeader("X-Name", "张三\t1"));
  EXPECT_FALSE(IsValidHeader("X-Name", "a\r\nX-Admin: 1"));
  EXPECT_FALSE(IsValidHeader("X: y", "a"));
}

TEST(QueryTest, RoundTripsAndSkipsMalformedPairs) {
  // The pairs come out sorted by name, and "&" becomes "%26", so "1&2" is written "1%262".
  EXPECT_EQ((Query{{"q", "a b+中"}, {"a", "1&2"}}.Encode()), "a=1%262&q=a+b%2B%E4%B8%AD");
  // Holds an empty piece, a name without "=", two malformed escapes and a value that contains "=".
  const Query query = Query::Parse("q=a+b%2B%E4%B8%AD&&flag&bad=%z1&cut=%4&q=x=y");
  EXPECT_EQ(query.GetAll("q"), (std::vector<std::string>{"a b+中", "x=y"}));
  EXPECT_TRUE(query.Has("flag"));
  EXPECT_FALSE(query.Has("bad"));
  EXPECT_FALSE(query.Has("cut"));
  EXPECT_EQ(PathEscape("a b/~"), "a%20b%2F~");
  EXPECT_EQ(PathUnescape("a+b%20").value(), "a+b ");
  EXPECT_FALSE(PathUnescape("a%"));
}

TEST(UrlTest, TakesApartWhatPeopleType) {
  const Url url = Url::Parse("HTTPS://me:pw@[::1]:8443/文 件?a[]=1#top").value();
  EXPECT_EQ(url.host, "::1");
  EXPECT_TRUE(url.IsLoopback());
  EXPECT_EQ(url.Origin(), "https://[::1]:8443");
  EXPECT_EQ(url.Target(), "/%E6%96%87%20%E4%BB%B6?a%5B%5D=1");
  EXPECT_EQ(Url::Parse("http://me@a.test/x?y#z")->ToString(), "http://me@a.test/x?y#z");
  // Without "//" the text is a relative path, even if it looks like a host.
  EXPECT_EQ(Url::Parse("a.test/x")->host, "");
  EXPECT_FALSE(Url::Parse("http://127.0.0.1.a.test")->IsLoopback());
}

TEST(UrlTest, RefusesAmbiguousText) {
  // These fail, in turn, on a blank in the host, a port of letters, control characters, an escape
  // in the host, a backslash in the userinfo and a malformed escape in the path.
  for (const char* text : {"http://a b/", "http://a:x/", "http://a/\r\n", "http://a%2F@b%2Fc/",
                           "http://a\\@b/", "http://a/%zz"}) {
    EXPECT_FALSE(Url::Parse(text)) << text;
  }
}

TEST(UrlTest, ResolvesReferences) {
  const Url base = Url::Parse("http://a.test/x/y?token=1").value();
  // The base loses "y" as its last segment and "x" to the "..", and its query gives way to the new
  // one.
  EXPECT_EQ(base.Resolve("../z?k=2")->ToString(), "http://a.test/z?k=2");
  EXPECT_EQ(base.Resolve("//b.test/z")->ToString(), "http://b.test/z");
}

}  // namespace
}  // namespace loom::http
