// Links in code are examples, not links: the link repair leaves them as they are and the list of
// pages that link to a page does not count them.
#include "editor/links.hpp"

#include <gtest/gtest.h>

#include "editor/page_ops.hpp"
#include "editor_fixture.hpp"

namespace zabrel::testing {
namespace {

using namespace editor;

// The targets of the links a text really has.
std::vector<std::string> live(std::string_view text) {
    // Order and repetition are kept as page_links gives them, so the cases below check the
    // sequence of links too.
    std::vector<std::string> out;
    for (const auto& link : pages::page_links(text)) out.push_back(link.target);
    return out;
}

TEST(PageLinks, LinksInCodeAreNoLinks) {
    using Targets = std::vector<std::string>;
    // Every case after the first holds a live link to y.md besides the text under test, so a
    // reader that simply finds nothing cannot pass. Where a fence or callout is left unclosed,
    // that link stands before the opening, because everything after it is raw. In the heading and
    // table cases the two backticks belong to different blocks and do not pair, so both links stay
    // live.
    struct Case {
        const char* name;
        std::string text;
        Targets expected;
    } cases[] = {
        {"a plain link", "См. [пример](x.md).", {"x.md"}},
        {"in a code span", "Пишите `[пример](x.md)`, а не [так](y.md).", {"y.md"}},
        {"a code span over two lines of a paragraph", "Начало `[a](x.md)\nконец` и [b](y.md)", {"y.md"}},
        {"a lone backtick opens nothing", "Один ` знак и [b](y.md)", {"y.md"}},
        {"spans end with their paragraph", "Абзац с `\n\n[b](y.md) и ` ещё", {"y.md"}},
        {"in a fenced code block", "```markdown\n[пример](x.md)\n```\n\n[b](y.md)", {"y.md"}},
        {"a longer fence closes only with as many backticks", "````\n```\n[a](x.md)\n````\n[b](y.md)", {"y.md"}},
        {"an indented fence in a list item", "- пункт\n\n    ```\n    [a](x.md)\n    ```\n- [b](y.md)", {"y.md"}},
        {"an unclosed fence keeps the rest raw", "[b](y.md)\n\n```\n[a](x.md)\n\n[c](z.md)", {"y.md"}},
        {"an unclosed callout keeps the rest raw", "[b](y.md)\n\n::: note\n[a](x.md)", {"y.md"}},
        {"a closed callout holds live links", "::: tip\n[a](x.md) и `[c](z.md)`\n:::\n[b](y.md)", {"x.md", "y.md"}},
        {"a heading has spans of its own", "## `[a](x.md)\n[b](y.md)`", {"x.md", "y.md"}},
        {"a table row has spans of its own", "| `[a](x.md) | b |\n| --- | --- |\n| [c](y.md)` | d |", {"x.md", "y.md"}},
        {"the header is no code", "---\ntitle: `x`\nsummary: [a](x.md)\n---\n\n[b](y.md)", {"x.md", "y.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live(c.text), c.expected);
    }
}

class LinksTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        open();
        // A page that names setup.md twice, once in a code span and once in a fenced block, and
        // never really links to it. Both tests below rely on it having no live link.
        write(page("start", "guide"),
              "---\ntitle: Руководство\n---\n\nКак сослаться: `[пример](../install/setup.md)`.\n\n"
              "```markdown\n[настройка](../install/setup.md)\n```\n");
    }
};

TEST_F(LinksTest, TheRepairLeavesExamplesInCodeAlone) {
    const std::string guide = read(page("start", "guide"));
    // Renaming setup to proxy makes the repair go through the pages that link to it.
    const Json answer = page_rename({{"section", "install"}, {"slug", "setup"}, {"newSlug", "proxy"}});
    EXPECT_EQ(answer["linksFixed"], 2);  // about and upgrade, not the guide
    EXPECT_EQ(read(page("start", "guide")), guide);
    // An unchanged text could also come from writing the same bytes back; the empty history shows
    // that no earlier version of the page was saved.
    EXPECT_TRUE(versions("start", "guide").empty());
}

TEST_F(LinksTest, ACodeSampleDoesNotHoldUpADeletion) {
    // Only the pages that really link count; with those links removed the page may go.
    EXPECT_EQ(pages::incoming_links("install", "setup"), (std::vector<std::string>{"Обновление", "О продукте"}));
    // One linking page loses its link altogether; the other, below, keeps the same words but only
    // inside a code span. The guide still mentions the page as well, so only code samples are
    // left.
    write(page("start", "about"), "---\ntitle: О продукте\n---\n\nБез ссылок.\n");
    write(page("install", "upgrade"), "---\ntitle: Обновление\n---\n\n`[настройка](setup.md)`\n");
    EXPECT_TRUE(pages::incoming_links("install", "setup").empty());
    // The deletion goes through without any sign of a remaining link, which ties the refusal to
    // the same list that incoming_links returns.
    EXPECT_EQ(page_delete({{"section", "install"}, {"slug", "setup"}}), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace zabrel::testing
