#include "corvane/ledger/card_html.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/text.h"

namespace loom::corvane::ledger {
namespace {

TEST(SanitizeCardHTMLTest, KeepsOnlyHarmlessMarkup) {
  for (const auto& [html, clean] : std::vector<std::pair<std::string, std::string>>{
           {" \n", ""},
           {"<P onclick=x CLASS=c>a<BR>b</P><!-- c -->", R"(<p class="c">a<br>b</p>)"},
           {"<script>x()</script><b>1 < 2 & 3</b>", "<b>1 &lt; 2 &amp; 3</b>"},
           {"<section><my-tag><p>a</p></my-tag></section><svg><a>b</a></svg>", "<p>a</p>"},
           {"<a href=' Java&#9;Script:x()'>a</a>", R"(<a rel="noopener noreferrer">a</a>)"},
           {"<a href=https://x.test/>a</a>",
            R"(<a href="https://x.test/" rel="noopener noreferrer">a</a>)"},
           {"<div style='background: U r l (x)'>a</div>", "<div>a</div>"},
           {R"(<img src=a.png alt="'&quot;>"><img src=data:x>)",
            R"(<img src="a.png" alt="&#39;&#34;&gt;"><img>)"},
           {"<svg><path/><text>a</text></svg>b<math/>c", "bc"},
           {"<table><math><th><mi><select></table>",
            "<table><tbody><tr><th></th></tr></tbody></table>"},
           {"<table><SVG><desc><![CDATA[x]]>x", "<table></table>"},
           {"<table><tr><td>1</table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
       }) {
    EXPECT_EQ(SanitizeCardHTML(html), clean);
  }
}

// The parser aborts on some foreign content in tables, so there its tags are renamed to an element
// that is dropped as well. Nothing else is touched: neither what the same letters spell in
// attributes, comments and raw text, nor a fragment without a table.
TEST(SanitizeCardHTMLTest, RenamesForeignTagsOnlyWhereTheParserWouldAbort) {
  for (const auto& [html, clean] : std::vector<std::pair<std::string, std::string>>{
           {R"(<p><svg>x</p>tail<img alt="<svg>">)", R"(<p></p>tail<img alt="&lt;svg&gt;">)"},
           {"<math><mi>x</mi></math><b>y", "<b>y</b>"},
           // Standing in for the tags, an HTML element would swallow what breaks out of them.
           {"<table><tr><td><svg>x</td><td>y</td></tr></table>",
            "<table><tbody><tr><td></td><td>y</td></tr></tbody></table>"},
           {"<table></table><svg/>tail<MATH\n/>end", "<table></table>tailend"},
           {R"(<table><tr><td><img alt="<svg>" class='</math>'><svg>x</svg>y</td></tr></table>)",
            R"(<table><tbody><tr><td><img alt="&lt;svg&gt;" class="&lt;/math&gt;">y</td></tr>)"
            "</tbody></table>"},
           {"<table></table><!-- <svg> --><xmp><math></xmp><b <svg>z</b>",
            "<table></table>&lt;math&gt;<b>z</b>"},
           // Each of these used to abort the process.
           {"<table><tr><td><math><select><mtext><select><tbody>",
            "<table><tbody><tr><td></td></tr></tbody><tbody></tbody></table>"},
           {"<table><caption><math><th><mi><select></table>",
            "<table><tbody><tr><th></th></tr></tbody></table>"},
           {"<table><tr><SVG><template><select><math/><desc><select><tbody>",
            "<table><tbody><tr></tr></tbody></table>"},
           // Nor does it take a select: character data in foreign content will do.
           {"<table><math><mi><![CDATA[x]]>x", "<table></table>"},
           {"<table><math/><foreignObject><svg><select><desc><select><caption></table><select>"
            "<table><mtext>",
            "<table></table>"},
           // Put before a table, or reopened there; read otherwise in foreign content than in the
           // stand-in; in a template; or ended by what does not end the element it stands for.
           {"<table><MATH><wbr><font color=1><svg><foreignObject><![CDATA[x]]></select>-->",
            "<table></table>"},
           {"<table><em><table><desc><h1><big><math><mi><![CDATA[x]]>y",
            "<em></em><table></table><em><h1></h1></em><table></table>"},
           {"<thead><svg><math/><style><menuitem>x<table><math><annotation-xml "
            "encoding=\"text/html\"><![CDATA[x]]><<<colgroup>",
            ""},
           {"<svg><rb><iframe>x<table><math><annotation-xml encoding=\"text/html\"></body>"
            "<![CDATA[x]]>x",
            ""},
           {"<template><tfoot><svg><desc><![CDATA[x]]>x", ""},
           {"<svg></applet><style><table><math><mi><![CDATA[x]]>x", ""},
           {"<table></table><svg></math><style><table><math><mi><![CDATA[x]]>x", "<table></table>"},
           {"<svg><select></svg><table><math><mi><![CDATA[x]]>x", ""},
           // An empty end tag, which the parser drops, does not hide the tag after it.
           {"<table></><math><mi><![CDATA[x]]><", "<table></table>"},
           {"<table></></></svg><svg><mi><![CDATA[x]]><", "<table></table>"},
       }) {
    EXPECT_EQ(SanitizeCardHTML(html), clean) << html;
  }
}

// Random fragments of what the parser aborts on: tables, foreign content, its integration points,
// selects, templates and character data, among the elements that break out of foreign content.
TEST(SanitizeCardHTMLTest, SurvivesForeignContentAroundTables) {
  static constexpr std::string_view kPieces[] = {
      // Tables and templates.
      "<table>", "</table>", "<tr>", "<td>", "</td>", "<th>", "<tbody>", "<tfoot>", "<caption>",
      "<colgroup>", "<template>", "</template>",
      // Foreign content and its integration points.
      "<svg>", "</svg>", "<svg/>", "<MATH>", "</math>", "<math/>", "<mi>", "<mtext>", "<mglyph>",
      "<annotation-xml encoding=text/html>", "<foreignObject>", "<desc>", "<![CDATA[x]]>",
      "<![CDATA[",
      // Selects, what breaks out of foreign content, raw text and the rest.
      "<select>", "</select>", "<option>", "<input>", "<p>", "</p>", "<b>", "<em>",
      "<font color=1>", "<div>", "<br>", "<image>", "<applet>", "<xmp>", "<plaintext>", "<style>",
      "<iframe>", "<frameset>", "<html>", "<body>", "</body>", "</applet>", "</div>", "<!--", "-->",
      "x", " "};
  std::mt19937 random(69);
  for (int round = 0; round < 20'000; ++round) {
    std::string html = random() % 2 == 0 ? "<table>" : "";
    for (int count = 1 + static_cast<int>(random() % 20); count > 0; --count) {
      html += kPieces[random() % std::size(kPieces)];
    }
    // A parser abort ends the process here.
    const std::string clean = SanitizeCardHTML(html);
    EXPECT_FALSE(clean.contains("<svg") || clean.contains("<math")) << html;
  }
}

TEST(SanitizeCardHTMLTest, SurvivesAnyDepth) {
  EXPECT_EQ(SanitizeCardHTML(Repeat("<label>", 200'000) + "a"), "a");
}

TEST(SanitizeCardHTMLTest, ShowsAsTextWhatWouldGrowIntoAHugeTree) {
  std::string html = "<p>";
  for (int i = 0; i < 1000; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += Repeat("<p>x", 1000);
  EXPECT_TRUE(SanitizeCardHTML(html).starts_with("&lt;p&gt;&lt;b id=0&gt;"));
}

}  // namespace
}  // namespace loom::corvane::ledger
