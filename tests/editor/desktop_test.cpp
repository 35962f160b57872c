// The page of the failure window, as text: what the person reads when the editor cannot start.
#include <gtest/gtest.h>

#include "editor/desktop.hpp"

namespace {

using zabrel::editor::desktop::failure_page;

// An empty line and a line of three blanks must leave no empty paragraph; the match runs from the
// heading to the closing div, so an extra one anywhere would break it.
TEST(FailurePage, OneParagraphPerLineThatHoldsText) {
    const std::string page = failure_page("Первая строка.\n\n   \nВторая строка.\n");
    EXPECT_NE(page.find("<h1>Zabrel не запустился</h1><p>Первая строка.</p><p>Вторая строка.</p></div>"), std::string::npos)
        << page;
}

TEST(FailurePage, TheMessageIsTextNeverMarkup) {
    const std::string page = failure_page("Папка /tmp/<b>жирно</b> & \"кавычки\"");
    // The whole page is searched, so the page's own markup must not use a bare b tag either, or
    // this fails although the message was escaped.
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    EXPECT_NE(page.find("&lt;b&gt;жирно&lt;/b&gt; &amp;"), std::string::npos) << page;
}

TEST(FailurePage, ARussianDocumentThatFollowsTheSystemsColours) {
    const std::string page = failure_page("x");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page;
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("color-scheme:light dark"), std::string::npos);
    EXPECT_NE(page.find("max-width:30rem"), std::string::npos);
}

}  // namespace
