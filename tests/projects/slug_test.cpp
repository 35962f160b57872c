/*
 * Fixes how titles turn into ASCII names: slugify makes a length-limited one, anchor an uncut one,
 * and slug_ok decides whether a given text may serve as a slug. Both makers transliterate Russian
 * letters through TRANSLIT, lower-case, and turn each run of other characters into one separator,
 * with none left at the ends. What slugify makes is passed to slug_ok as well, so its cut has to
 * stay within the limit that slug_ok accepts.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "projects/slug.hpp"

namespace zabrel::slug {
namespace {

// When nothing usable remains, slugify answers "page" and anchor "section". References set them
// apart too: anchor reads &#1040; as the letter А and gives "adres", while slugify keeps the
// digits and gives "1040-dres".
TEST(Slug, TitlesGiveSlugsAndAnchors) {
    struct Case {
        std::string title, slug, anchor;
    } cases[] = {
        {"Начало работы", "nachalo-raboty", "nachalo-raboty"},
        {"Щука и ёж", "schuka-i-ezh", "schuka-i-ezh"},
        {"Подъезд к объекту", "podezd-k-obektu", "podezd-k-obektu"},  // ъ inside a word does not split it
        {"Шаг 1: вход", "shag-1-vhod", "shag-1-vhod"},
        {"Ёлка_2024", "elka-2024", "elka-2024"},                      // capital Ё lower-cased, "_" splits
        {"", "page", "section"},
        {"!!! — ???", "page", "section"},                              // punctuation only
        {"Äpfel über", "pfel-ber", "pfel-ber"},                        // letters outside both alphabets split
        {"ÜÖ", "page", "section"},
        {"Wi-Fi &amp; VPN", "wi-fi-amp-vpn", "wi-fi-vpn"},            // only the anchor decodes references
        {"&#1040;дрес", "1040-dres", "adres"},
        {"Версия ٣", "versiya", "versiya"},                            // a non-ASCII digit is a separator
        {"  Много   пробелов\tи\nстрок  ", "mnogo-probelov-i-strok", "mnogo-probelov-i-strok"},
        {"ЦЕНТР ЧАСТЬ ШЁЛК ЩИТ", "tsentr-chast-shelk-schit", "tsentr-chast-shelk-schit"},
        {"Объём — сьёмка", "obem-semka", "obem-semka"},
        {"HTTP/2 и REST API", "http-2-i-rest-api", "http-2-i-rest-api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(slugify(c.title), c.slug);
        EXPECT_EQ(anchor(c.title), c.anchor);
    }
}

// The second argument means different things: for slugify it is the fallback, for anchor the
// separator, so an empty title still gives "section" there.
TEST(Slug, TheFallbackIsTheCallersAndTheSeparatorTheAnchors) {
    EXPECT_EQ(slugify("…", "document"), "document");
    EXPECT_EQ(slugify("Мой продукт", "document"), "moy-produkt");
    EXPECT_EQ(anchor("Шаг 1: вход", "_"), "shag_1_vhod");
    EXPECT_EQ(anchor("", "_"), "section");
}

TEST(Slug, ALongTitleIsCutForTheSlugButNotForTheAnchor) {
    const std::string title = "Руководство администратора системы электронного документооборота предприятия";
    // The full form has 78 characters, as the anchor shows; the slug keeps the first 58, even in
    // the middle of a word.
    EXPECT_EQ(slugify(title), "rukovodstvo-administratora-sistemy-elektronnogo-dokumentoo");
    const std::string whole = anchor(title);
    EXPECT_EQ(whole.size(), 78u);
    EXPECT_TRUE(whole.ends_with("predpriyatiya"));

    // A cut that lands right after a word leaves no hyphen at the end.
    const std::string cut_at_hyphen = slugify(std::string(57, 'a') + " bbb");
    // The 57 letters and the hyphen fill the 58 characters kept, then the hyphen is dropped.
    EXPECT_EQ(cut_at_hyphen, std::string(57, 'a'));
    // Moves the cut across " y z" one step at a time. With 55 or 57 letters the 58th character is
    // a hyphen, which slug_ok would refuse at the end.
    for (int length = 50; length < 70; ++length) {
        SCOPED_TRACE(length);
        const std::string slug = slugify(std::string(static_cast<std::size_t>(length), 'x') + " y z");
        EXPECT_LE(slug.size(), MAX_SLUG);
        EXPECT_TRUE(slug_ok(slug));
    }
}

// The limit of 59 is one more than the 58 characters slugify keeps in the test above. Broken UTF-8
// such as a\xff gets a plain false.
TEST(Slug, SlugOkAcceptsOnlyLowerCaseNamesUpToFiftyNineCharacters) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"a", true},
        {"start", true},
        {"a--b", true},  // inner runs of hyphens are allowed
        {"2024", true},
        {std::string(59, 'a'), true},
        {std::string(60, 'a'), false},
        {"", false},
        {"Start", false},
        {"-a", false},
        {"a-", false},
        {"a_b", false},
        {"a.b", false},
        {"a b", false},
        {"a\n", false},  // "$" would let a final line break through
        {"..", false},
        {"раздел", false},
        {"a\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(slug_ok(c.text), c.ok);
    }
}

TEST(Slug, TheTableCoversTheRussianAlphabet) {
    std::string letters;
    // Joining the letters in table order makes a missing, doubled or misplaced row show up in one
    // comparison.
    for (const auto& [cyrillic, latin] : TRANSLIT) utf8::append(letters, cyrillic);
    EXPECT_EQ(letters, "абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    // Every letter, capital or not, yields only slug characters.
    EXPECT_EQ(slugify("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"), "abvgdeezhziyklmnoprstufhtschshschyeyuya");
}

}  // namespace
}  // namespace zabrel::slug
