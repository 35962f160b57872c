// The feed's readers without a network: versions, addresses, file names, Base64, ages, the
// signatures over exact bytes, the envelope and the manifest, and the check result.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include "pki.hpp"
#include "update/feed.hpp"

namespace zabrel::update {
namespace {

using test::failure_of;
using test::refusal;

// Versions are compared as three numbers, so 10 beats 9 where a text comparison would say
// otherwise. Missing or empty pieces count as 0, which makes "1..2" equal to 1.0.2, and a fourth
// piece is ignored. Letters do not spoil a piece: "v1" is 1.
TEST(Versions, CompareAsNumbersPieceByPiece) {
    struct Case {
        const char* there;
        const char* here;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.0", true}, {"1.9.0", "1.10.0", false}, {"1.2", "1.2.0", false},  {"1.2.0", "1.2", false},
        {"1.2.3.4", "1.2.3", false}, {"2.0.0-rc1", "2.0.0", true}, {"v1.3.0", "1.2.9", true}, {"", "0.0.1", false},
        {" 1.0.1 ", "1.0.0", true},  {"1..2", "1.0.1", true},
        {"99999999999999999999999.0.0", "1.0.0", true},  // too large to hold: the largest, no wrap-around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.there) + " vs " + c.here);
        EXPECT_EQ(is_newer(c.there, c.here), c.newer);
    }
    // The third piece, "0-rc1", counts as 1, so a release candidate ranks above the plain 2.0.0
    // and not below it.
    EXPECT_EQ(parse_version("2.0.0-rc1"), (Version{2, 0, 1}));
    EXPECT_EQ(parse_version("x.y"), (Version{0, 0, 0}));
    // Equality follows the same reading as the order, so a short or an overlong spelling still
    // names the same version.
    EXPECT_TRUE(same_version("1.1", "1.1.0"));
    EXPECT_TRUE(same_version("1.2.3.4", "1.2.3"));
    EXPECT_FALSE(same_version("1.1.1", "1.1.0"));
}

// The system name passes through unchanged. Of the machine names, x86_64 and AMD64 both become x64
// and aarch64 becomes arm64, while one without a mapping, such as riscv64, is kept as it is.
TEST(Platform, KeyFromSystemAndMachine) {
    struct Case {
        const char* system;
        const char* machine;
        const char* key;
    } cases[] = {{"darwin", "arm64", "darwin-arm64"}, {"darwin", "x86_64", "darwin-x64"}, {"win32", "AMD64", "win32-x64"},
                 {"linux", "aarch64", "linux-arm64"}, {"linux", "riscv64", "linux-riscv64"}};
    for (const auto& c : cases) EXPECT_EQ(platform_key(c.system, c.machine), c.key);
}

// An address that ends in .json, in any letter case, is the manifest itself; anything else is a
// folder, whose trailing slashes are dropped before latest.json is added. The envelope has a fixed
// name in the same folder, even if the manifest is called something else.
TEST(Addresses, FolderOrManifestBothWork) {
    struct Case {
        const char* feed;
        const char* manifest;
        const char* envelope;
    } cases[] = {
        {"https://h/dl/zabrel/latest.json", "https://h/dl/zabrel/latest.json", "https://h/dl/zabrel/latest.signed.json"},
        {" https://h/dl/zabrel/ ", "https://h/dl/zabrel/latest.json", "https://h/dl/zabrel/latest.signed.json"},
        {"https://h/dl/zabrel//", "https://h/dl/zabrel/latest.json", "https://h/dl/zabrel/latest.signed.json"},
        {"https://h/feed/Other.JSON", "https://h/feed/Other.JSON", "https://h/feed/latest.signed.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        EXPECT_EQ(manifest_url(c.feed), c.manifest);
        EXPECT_EQ(signature_url(c.feed), std::string(c.manifest) + ".sig");
        EXPECT_EQ(envelope_url(c.feed), c.envelope);
    }
    // The name is trimmed and then encoded byte by byte in UTF-8: the blank becomes %20, the
    // bracket %28, and the Cyrillic М its two bytes %D0%9C.
    EXPECT_EQ(build_url("https://h/dl/", Json{{"file", " Zabrel 1.1 (Мак).dmg "}}),
              "https://h/dl/Zabrel%201.1%20%28%D0%9C%D0%B0%D0%BA%29.dmg");
    // The entry's own "url" is ignored, so a manifest can pick a file in the feed's folder but
    // cannot send the download to another host. Letters, digits and the marks _ - ~ . stay
    // unencoded.
    EXPECT_EQ(build_url("https://h/dl/latest.json", Json{{"file", "a_b-c~d.e"}, {"url", "https://evil/x"}}),
              "https://h/dl/a_b-c~d.e");
}

// Refused are blank and hidden names, path separators of both kinds, line breaks, the .part ending
// and the names the updater uses for its own files. Those are matched without regard to letter
// case, Cyrillic included, since some file systems treat both spellings as one file.
TEST(Addresses, FileNamesThatCouldLeaveOrImpersonateAreRefused) {
    const char* bad[] = {"",          "   ",          ".hidden",        "..",          "../x.dmg",
                         "a/b.dmg",   "a\\b.exe",     "обновление.json", "ОБНОВЛЕНИЕ.JSON", "поставить.sh",
                         "postavit.bat", "вернуть.sh", "не-встало.txt", "Предыдущая версия.app",
                         "предыдущей версии нет", "build.dmg.part", "x\ny.dmg", std::string(300, 'a').c_str()};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(plain_file_name(name));
        // The address builder applies the same check as plain_file_name, so a refused name does
        // not get as far as a request.
        EXPECT_EQ(failure_of([&] { build_url("https://h/", Json{{"file", name}}); }),
                  "server: В описании версии плохое имя файла");
    }
    // A file entry that is not text gets the same refusal as a bad name.
    EXPECT_EQ(failure_of([&] { build_url("https://h/", Json{{"file", 5}}); }), "server: В описании версии плохое имя файла");
    EXPECT_EQ(plain_file_name(" Zabrel-1.1.0.dmg "), "Zabrel-1.1.0.dmg");
    // The ending .json is no reason to refuse; the updater's marker is refused for its full name.
    EXPECT_EQ(plain_file_name("notes.json"), "notes.json");
}

// The length must be a multiple of four, padding may stand at the end alone, and blanks, line
// breaks and the URL alphabet's "-" are refused. Empty text decodes to empty bytes, which is a
// different answer from no value.
TEST(Base64, DecodesStrictly) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {{"", ""},          {"QQ==", "A"},       {"QUI=", "AB"},   {"QUJD", "ABC"}, {"QQ=", std::nullopt},
                 {"QQ", std::nullopt}, {"QQ==QQ==", std::nullopt}, {"Q Q==", std::nullopt}, {"QQ==\n", std::nullopt},
                 {"QU-D", std::nullopt}, {"=QUI", std::nullopt}, {"Q===", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strict_base64(c.text), c.bytes);
    }
    // Lengths of 0, 1, 2 and 3 bytes cover the forms of padding: none for empty input, then two
    // signs, one sign and none.
    for (const std::string bytes : {"", "x", "xy", "xyz", "\xff\x00\x10 long text"})
        EXPECT_EQ(strict_base64(base64(bytes)), bytes);
}

// Other tests compute the expected digest with this same function and would not notice if it were
// wrong, so it is checked once against a known answer.
TEST(Digest, Sha256OfKnownText) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Age is counted in full periods of 86400 seconds: one second short of a day is 0. Offsets are
// applied first, so 23:00 at -13:00 on the 9th is noon UTC on the 10th. A bare date means midnight
// UTC. Fractions of a second are dropped, or the .123 would turn 9 days into 8. A future date
// gives 0, and a day missing from the calendar gives no value.
TEST(Ages, WholeDaysNeverBelowZero) {
    const std::time_t now = 1789041600;  // 2026-09-10T12:00:00Z
    const std::int64_t day = 86400;
    struct Case {
        std::string text;
        std::optional<std::int64_t> days;
    } cases[] = {
        {"2026-09-10T12:00:00Z", 0},          {"2026-09-09T12:00:00Z", 1},       {"2026-09-09T12:00:01Z", 0},
        {"2026-09-10", 0},                    {"2026-06-02T12:00:00Z", 100},     {"2026-06-01T12:00:00+00:00", 101},
        {"2026-09-10T14:00:00+02:00", 0},     {"2026-09-09T23:00:00-13:00", 0},  {"2027-01-01T00:00:00Z", 0},
        {" 2026-09-01T12:00:00.123Z ", 9},    {"2026-09-01 12:00", 9},           {"", std::nullopt},
        {"вчера", std::nullopt},              {"2026-02-30", std::nullopt},      {"2026-13-01", std::nullopt},
        {"2026-09-10T25:00:00Z", std::nullopt}, {"2026-09-10Tx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(days_since(c.text, now), c.days);
    }
    // The epoch itself is a valid date with the age 0 and must not be mistaken for a failed
    // reading.
    EXPECT_EQ(days_since("1970-01-01", 0), 0);
    EXPECT_EQ(days_since("1970-01-01", 10 * day + 5), 10);
}

// Three separate keys: the source lists ours, the second plays the key being replaced, and the
// third is in no list.
class Signatures : public ::testing::Test {
protected:
    lab::SigningKey ours, old_key, stranger;
    Source source{"https://h/", {ours.public_base64()}, "https://zabrel.example/manual/", std::nullopt, {}};
    // Signatures cover these exact bytes, so even the blank after the colon counts; parsing the
    // text and writing it out again could break them.
    const std::string manifest = R"({"version": "1.1.0"})";
};

// The failure comes back as text, or as "accepted" when nothing was thrown. A readable signature
// that does not match is a hard refusal that names the page for a manual download, while a missing
// or unreadable one is soft.
TEST_F(Signatures, OnlyAListedKeyOverTheExactBytesAccepts) {
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest, ours.sign(manifest)); }), "accepted");
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest, "  " + ours.sign(manifest) + "\n"); }), "accepted");
    // One blank added to the manifest after signing is enough to break the match, whereas blanks
    // around the signature are trimmed.
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest + " ", ours.sign(manifest)); }),
              "trust: Описание версии подписано не нами — скачайте новую версию сами: https://zabrel.example/manual/");
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest, stranger.sign(manifest)); }),
              "trust: Описание версии подписано не нами — скачайте новую версию сами: https://zabrel.example/manual/");
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest, " \n"); }), "trust soft: У описания версии нет подписи");
    // This is valid Base64 but holds just the three bytes "ABC", too few for a signature; the next
    // text is not Base64 at all. Both count as damaged.
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest, "QUJD"); }), "trust soft: Подпись описания версии испорчена");
    EXPECT_EQ(failure_of([&] { verify_manifest(source, manifest, "!!!"); }), "trust soft: Подпись описания версии испорчена");
}

TEST_F(Signatures, AnyVerifyingPairOfSignatureAndKeySuffices) {
    Source changing = source;
    changing.keys = {ours.public_base64(), old_key.public_base64()};
    // During a key change copies that know both keys accept a manifest signed by the old one.
    EXPECT_EQ(failure_of([&] { verify_signatures(changing, manifest, {"broken", old_key.sign(manifest)}); }), "accepted");
    // A signature that matches no key does not end the search; the next one is still tried.
    EXPECT_EQ(failure_of([&] { verify_signatures(changing, manifest, {stranger.sign(manifest), ours.sign(manifest)}); }),
              "accepted");
    // The same old signature fails once the source lists our key alone, so dropping a key from the
    // list is what ends its use.
    EXPECT_NE(failure_of([&] { verify_signatures(source, manifest, {old_key.sign(manifest)}); }), "accepted");
}

// The signature is right in each case, so the refusal comes from the keys: no key, an empty one,
// text that is not Base64, or data of 3 or 31 bytes. With nothing to check against, the manifest
// must be refused.
TEST_F(Signatures, NoUsableKeyIsARefusalNeverASkip) {
    for (const std::vector<std::string>& keys :
         std::vector<std::vector<std::string>>{{}, {""}, {"not base64"}, {"QUJD"}, {base64(std::string(31, 'k'))}}) {
        Source broken = source;
        broken.keys = keys;
        EXPECT_EQ(failure_of([&] { verify_manifest(broken, manifest, ours.sign(manifest)); }),
                  "trust: Нечем проверить подпись описания версии");
    }
    Source mixed = source;
    mixed.keys = {"broken", " " + ours.public_base64() + " "};
    // An unusable key is skipped and does not spoil the list, and blanks around a key are trimmed,
    // so one of the two counts.
    EXPECT_EQ(verifiers(mixed), 1u);
}

// A wrong shape, such as a missing "signed" or a "sigs" that is not a list, is a "server" failure,
// while a missing or damaged signature is a "trust" one. "sig" serves when "sigs" is null or
// absent.
TEST_F(Signatures, TheEnvelopeIsReadOnlyAfterItsSignatureVerifies) {
    // Signed is the manifest text, not the Base64 that carries it, so the envelope has to be
    // decoded before the signature can be checked.
    const std::string good = ours.sign(manifest);
    const std::string signed_text = base64(manifest);
    struct Case {
        std::string name;
        std::string envelope;
        std::string outcome;
    } cases[] = {
        {"sigs", Json{{"signed", signed_text}, {"sigs", {"bad", good}}}.dump(), "accepted"},
        {"sig", Json{{"signed", signed_text}, {"sig", good}}.dump(), "accepted"},
        {"null sigs fall back to sig", Json{{"signed", signed_text}, {"sigs", nullptr}, {"sig", good}}.dump(), "accepted"},
        {"neither", Json{{"signed", signed_text}}.dump(), "trust soft: У описания версии нет подписи"},
        {"damaged", Json{{"signed", signed_text}, {"sigs", {"QUJD", 5}}}.dump(), "trust soft: Подпись описания версии испорчена"},
        {"sigs not a list", Json{{"signed", signed_text}, {"sigs", good}}.dump(), "server: Сервер обновлений ответил не описанием версии"},
        {"no signed", Json{{"sig", good}}.dump(), "server: Сервер обновлений ответил не описанием версии"},
        {"signed not text", Json{{"signed", 5}, {"sig", good}}.dump(), "server: Сервер обновлений ответил не описанием версии"},
        {"signed bad base64", Json{{"signed", signed_text + "="}, {"sig", good}}.dump(), "server: Сервер обновлений ответил не описанием версии"},
        {"not json", "{\"signed\":", "server: Сервер обновлений ответил не описанием версии"},
        {"a list", "[]", "server: Сервер обновлений ответил не описанием версии"},
        {"not utf-8", "{\"signed\": \"\xff\"}", "server: Сервер обновлений ответил не описанием версии"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner check runs when nothing is thrown and shows that the returned text is the
        // manifest byte for byte.
        EXPECT_EQ(failure_of([&] { EXPECT_EQ(open_envelope(source, c.envelope), manifest); }), c.outcome);
    }
    try {
        // A well-formed signature by an unlisted key must set the mark on the failure, so the
        // exception itself is caught here and not just its text. Without a throw, the next line
        // fails the test.
        open_envelope(source, Json{{"signed", signed_text}, {"sig", stranger.sign(manifest)}}.dump());
        FAIL();
    } catch (const UpdateFailure& e) {
        EXPECT_TRUE(e.signature_mark());
    }
}

// The version may be text or a number, but not blank, missing or a list. JSON that is no object is
// reported as lacking a version, while text that cannot be parsed, or holds broken UTF-8, is
// reported as no manifest. A leading byte order mark is tolerated.
TEST(Manifest, MustBeAnObjectWithAVersion) {
    struct Case {
        std::string bytes;
        std::string outcome;
    } cases[] = {
        {R"({"version": "1.1.0"})", "accepted"},
        {R"({"version": 2})", "accepted"},
        {R"({"version": "  "})", "server: В описании версии нет самой версии"},
        {R"({"notes": "x"})", "server: В описании версии нет самой версии"},
        {R"(["1.1.0"])", "server: В описании версии нет самой версии"},
        {R"({"version": ["1"]})", "server: В описании версии нет самой версии"},
        {"{", "server: Сервер обновлений ответил не описанием версии"},
        {"\xef\xbb\xbf{\"version\": \"1\"}", "accepted"},
        {"{\"version\": \"\xc3\"}", "server: Сервер обновлений ответил не описанием версии"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(failure_of([&] { parse_manifest(c.bytes); }), c.outcome);
    }
}

// The result joins the manifest with the current version, the platform and the time, all passed
// in, so no clock or machine is involved.
TEST(CheckResult, ReadsEntryAgesAndPlatforms) {
    const std::time_t now = 1789041600;  // 2026-09-10T12:00:00Z
    const Json manifest = {{"version", "1.1.0"},
                           {"notes", "Быстрее."},
                           {"pubDate", "2026-06-01T12:00:00Z"},
                           {"platforms",
                            {{"win32-x64", {{"file", "Zabrel-1.1.0.exe"}, {"sha256", std::string(64, 'A')}, {"size", 7}}},
                             {"darwin-arm64", {{"file", "Zabrel-1.1.0.dmg"}, {"sha256", "ab"}, {"size", "many"}}}}}};
    const Json win = check_result(manifest, "1.0.0", "win32-x64", now);
    // The dump pins the whole answer. The digest is turned to lower case, the platforms are listed
    // in order, and 101 days count as stale, while the 100 days checked further down do not.
    EXPECT_EQ(win.dump(), Json({{"version", "1.1.0"},
                                {"current", "1.0.0"},
                                {"newer", true},
                                {"notes", "Быстрее."},
                                {"pubDate", "2026-06-01T12:00:00Z"},
                                {"staleDays", 101},
                                {"stale", true},
                                {"platform", "win32-x64"},
                                {"available", true},
                                {"size", 7},
                                {"file", "Zabrel-1.1.0.exe"},
                                {"sha256", std::string(64, 'a')},
                                {"platforms", {"darwin-arm64", "win32-x64"}}})
                              .dump());
    // A size that is not a number becomes 0 and does not fail the check.
    EXPECT_EQ(check_result(manifest, "1.0.0", "darwin-arm64", now)["size"], 0);
    // A platform without an entry still gets an answer: the file fields are empty and "available"
    // is false, independent of how the versions compare.
    const Json none = check_result(manifest, "1.1.0", "linux-x64", now);
    EXPECT_EQ(none["available"], false);
    EXPECT_EQ(none["newer"], false);
    EXPECT_EQ(none["size"], 0);
    EXPECT_EQ(none["file"], "");
    EXPECT_EQ(none["sha256"], "");
    const Json bare = check_result(Json{{"version", "1"}, {"platforms", {{"linux-x64", Json::object()}}}}, "1", "linux-x64", now);
    // Without a publication date the age is null and not 0, which would claim a release of today;
    // an unknown age is not stale.
    EXPECT_TRUE(bare["staleDays"].is_null());
    EXPECT_EQ(bare["stale"], false);
    EXPECT_EQ(bare["notes"], "");
    EXPECT_EQ(bare["available"], false);  // an empty entry is none
    EXPECT_EQ(check_result(Json{{"version", "1"}, {"pubDate", "2026-06-02T12:00:00Z"}}, "1", "x", now)["stale"], false);
    // A date in the future gives 0, so a clock that runs behind does not produce a negative age.
    EXPECT_EQ(check_result(Json{{"version", "1"}, {"pubDate", "2030-01-01"}}, "1", "x", now)["staleDays"], 0);
}

}  // namespace
}  // namespace zabrel::update
