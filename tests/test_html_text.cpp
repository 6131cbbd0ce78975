#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/Memory.h"
#include "shell/HtmlText.h"

namespace {

const std::string styleLine = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

TEST(HtmlText, ClosingTagsDecide) {
  struct Case {
    std::string text;
    bool html;
  } cases[] = {
      {"some <b>bold</b> text", true},
      {"<b>bold only", false},
      {"<p>para<br>line", false},
      {"</>", true},                                   // '>' two after the '<'
      {"</" + std::string(17, 'x') + ">", true},      // '>' nineteen after the '<'
      {"</" + std::string(18, 'x') + ">", false},     // one too far
      {"text ends in </", false},
      {"text ends in </b", false},
      {"< /b>", false},
      {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(looksLikeHtml(c.text.c_str()), c.html) << c.text;
}

// Runs plainTextToHtml in a heap buffer of exactly the documented size, so
// that the sanitizer sees any write past it.
std::string toHtml(const std::string &text) {
  size_t size = text.size() * 6 + 256;
  std::unique_ptr<char[]> buffer(new char[size]);
  memcpy(buffer.get(), text.c_str(), text.size() + 1);
  plainTextToHtml(buffer.get());
  return buffer.get();
}

TEST(HtmlText, PlainTextBecomesHtml) {
  struct Case {
    std::string text, body;
  } cases[] = {
      {"a\r\n\r\n\r\nb", "a<br><br>b"},      // three pairs: two breaks
      {"a\r\n\r\nb", "a<br>b"},
      {"a\r\nb", "a\r\nb"},                  // a single pair stays
      {"a\r\n\r\n", "a<br>"},
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" x", " x"},
      {"a\n\nb", "a\n\nb"},                  // bare line feeds are not pairs
      {"<b>x</b>", "<b>x</b>"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toHtml(c.text), styleLine + c.body) << c.text;
  // The worst case for the buffer: every blank but the first grows sixfold.
  std::string blanks(3000, ' ');
  std::string html = toHtml(blanks);
  EXPECT_EQ(html.size(), styleLine.size() + 1 + 2999 * 6);
}

std::string toPlain(const std::string &text) {
  char *plain = htmlToPlainText(text.c_str());
  EXPECT_NE(plain, nullptr);
  std::string result = plain ? plain : "";
  memFree(plain);
  return result;
}

TEST(HtmlText, HtmlBecomesPlainText) {
  struct Case {
    std::string html, plain;
  } cases[] = {
      {"<p>one</p><P>two</P>", "one\r\n\r\ntwo\r\n\r\n"},
      {"a<br>b<BR>c</b>", "a\r\nb\r\nc"},
      {"<b>x</b> &amp; y", "x y"},                     // entity dropped, blanks collapse
      {"a & b</b>", "a & b"},                          // no ';' near: kept
      {"a &" + std::string(19, 'x') + ";</b>", "a &" + std::string(19, 'x') + ";"},
      {"a &" + std::string(18, 'x') + ";</b>", "a "},
      {"line1\r\nline2</b>", "line1 line2"},           // line ends become one blank
      {"line1 \r\n\r\nline2</b>", "line1 line2"},
      {"plain\r\ntext &amp;", "plain\r\ntext &amp;"},  // not HTML: line ends and entities stay
      {"a    b", "a b"},
      {"<style>p{}</style>text", "text"},
      {"<STYLE>b{}<br></Style>x</i>", "x"},            // nothing inside the style block counts
      {"<style>never closed", ""},
      {"text <unterminated", "text "},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toPlain(c.html), c.plain) << c.html;
}

// The control fallback: plain text goes through both conversions.
TEST(HtmlText, FallbackRoundTrip) {
  std::string text = "Hello  world\r\n\r\n\r\nBye\r\nnow";
  std::string html = toHtml(text);
  ASSERT_TRUE(looksLikeHtml(html.c_str()));
  EXPECT_EQ(toPlain(html), "Hello world\r\n\r\nBye now");
}

} // namespace
