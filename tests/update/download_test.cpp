// The download against the lab: the digest from the one manifest read, nothing on disk but a
// verified build, the background state with cancelling, adoption after a restart and the
// memory of the highest offer.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.hpp"

#include "../projects/temp_folder.hpp"
#include "lab.hpp"
#include "projects/workspace.hpp"
#include "update/download.hpp"

namespace zabrel::update {
namespace {

using test::failure_of;
using test::refusal;

namespace fs = std::filesystem;
using lab::Feed;

// Passed explicitly to each download, so the outcome does not depend on the machine that runs the
// tests.
const std::string PLATFORM = "linux-x64";

// Whole listings are compared, so a leftover part file or any other stray entry makes a test fail.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : files::list(folder)) out.push_back(entry.filename().string());
    return out;
}

// Puts a lab server, a signing key and a target folder together. A test stores a build with put,
// describes it with manifest, signs the description with publish, and then downloads through
// source, which trusts this one key.
class Download : public ::testing::Test {
protected:
    // The size is that of the fixture's build even when the digest belongs to other content, so a
    // test that depends on the size of another file needs its own manifest.
    std::string manifest(const std::string& version, const std::string& file, const std::string& digest) {
        return Json{{"version", version},
                    {"platforms", {{PLATFORM, {{"file", file}, {"sha256", digest}, {"size", build.size()}}}}}}
            .dump();
    }
    // The signature covers the manifest text itself, not its Base64 form. Publishing again under
    // the same name replaces what the feed serves, which the table of cases below relies on.
    void publish(const std::string& text, const std::string& name = "latest.signed.json") {
        feed.put(name, Json{{"signed", base64(text)}, {"sig", key.sign(text)}}.dump());
    }
    Source source() { return feed.source({key.public_base64()}); }

    // Members are built in the order of declaration: the home, the feed and the target path are
    // made from this folder, and the feed also needs the authority, so these must stay above them.
    zabrel::testing::TempFolder temp;
    test::Home home{temp / "home"};
    lab::Authority authority;
    lab::SigningKey key;
    Feed feed{temp / "lab", authority};
    fs::path into = temp / "update";
    // The extra 17 bytes keep the size from being a multiple of CHUNK, so a short last piece is
    // covered too.
    const std::string build = std::string(3 * CHUNK + 17, 'z');
};

TEST_F(Download, AVerifiedBuildIsWrittenAndNothingElse) {
    feed.put("Zabrel 1.1.0.bin", build);
    publish(manifest("1.1.0", "Zabrel 1.1.0.bin", sha256_hex(build)));
    std::uint64_t got = 0, total = 0;
    // The callback overwrites both numbers on each call, so the checks below see the last report,
    // where the received bytes must equal the total.
    const auto done = download(into, [&](std::uint64_t g, std::uint64_t t) { got = g, total = t; }, {}, source(), PLATFORM);
    EXPECT_EQ(done.file, "Zabrel 1.1.0.bin");
    EXPECT_EQ(done.version, "1.1.0");
    EXPECT_EQ(files::read(done.path), build);
    EXPECT_EQ(got, build.size());
    EXPECT_EQ(total, build.size());
    EXPECT_EQ(names_in(into), std::vector<std::string>{"Zabrel 1.1.0.bin"});
    // The blank is percent-encoded in the request, while the file on disk keeps its plain name.
    EXPECT_EQ(feed.server().paths().back(), "/dl/zabrel/Zabrel%201.1.0.bin");
}

// Each manifest is properly signed, so the refusal comes from what the entry says and not from the
// signature. In the first case the digest belongs to other content, so the served build cannot
// match it, and still no file may stay behind.
TEST_F(Download, EntriesThatCannotYieldAVerifiedBuildWriteNothing) {
    feed.put("b.bin", build);
    // The cases cut this to 63 digits, or put a "g" in front of those 63: the second has the right
    // length, so the characters must be checked as well as the count.
    const std::string right = sha256_hex(build);
    struct Case {
        std::string name;
        std::string manifest;
        std::string outcome;
    } cases[] = {
        {"another digest", manifest("1.1.0", "b.bin", sha256_hex("other")),
         "fingerprint: Скачанная сборка не совпала с отпечатком — файл не тот"},
        {"no entry for this platform", Json{{"version", "1.1.0"}, {"platforms", {{"darwin-arm64", {{"file", "b.bin"}}}}}}.dump(),
         "platform: Для linux-x64 сборки этой версии нет"},
        {"an empty entry", Json{{"version", "1.1.0"}, {"platforms", {{PLATFORM, Json::object()}}}}.dump(),
         "platform: Для linux-x64 сборки этой версии нет"},
        {"63 digits", manifest("1.1.0", "b.bin", right.substr(1)), "server: В описании версии нет отпечатка сборки"},
        {"a letter beyond f", manifest("1.1.0", "b.bin", "g" + right.substr(1)), "server: В описании версии нет отпечатка сборки"},
        {"the marker's name", manifest("1.1.0", "обновление.json", right), "server: В описании версии плохое имя файла"},
        {"a part file", manifest("1.1.0", "b.bin.part", right), "server: В описании версии плохое имя файла"},
        {"a parent folder", manifest("1.1.0", "../b.bin", right), "server: В описании версии плохое имя файла"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.manifest);
        EXPECT_EQ(failure_of([&] { download(into, {}, {}, source(), PLATFORM); }), c.outcome);
        EXPECT_TRUE(names_in(into).empty());
    }
    // Upper-case digits are the same digest.
    std::string upper = right;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    publish(manifest("1.1.0", "b.bin", upper));
    // The digest comes back in lower case whatever the manifest used, so it can be compared as
    // text.
    EXPECT_EQ(download(into, {}, {}, source(), PLATFORM).digest, right);
}

TEST_F(Download, VersionFileAndDigestComeFromOneManifestRead) {
    // The feed moves from 1.1.0 to 1.1.1 between two reads: the state must name what it fetched.
    const std::string other = std::string(100, 'n');
    // Both builds are on the server, so mixing the version of one manifest with the file of the
    // other would be able to fetch something and has to be caught by the checks.
    feed.put("a.bin", build);
    feed.put("b.bin", other);
    feed.put("first.json", Json{{"signed", base64(manifest("1.1.0", "a.bin", sha256_hex(build)))},
                                {"sig", key.sign(manifest("1.1.0", "a.bin", sha256_hex(build)))}}
                               .dump());
    const std::string second = manifest("1.1.1", "b.bin", sha256_hex(other));
    feed.put("second.json", Json{{"signed", base64(second)}, {"sig", key.sign(second)}}.dump());
    // The first read of the manifest gets 1.1.0 and the next would get 1.1.1, so any second read
    // would show up in the state or in the request count.
    feed.behave("latest.signed.json", {{"sequence", {"first.json", "second.json"}}});
    Downloading state;
    state.start(into, source(), PLATFORM);
    // The work runs in the background; the results are settled once wait has returned.
    state.wait();
    EXPECT_EQ(state.state()["state"], "done");
    EXPECT_EQ(state.file(), "a.bin");
    EXPECT_EQ(state.version(), "1.1.0");
    EXPECT_EQ(state.digest(), sha256_hex(build));
    EXPECT_EQ(feed.server().paths().front(), "/dl/zabrel/latest.signed.json");
    EXPECT_EQ(feed.server().paths().size(), 2u);  // one manifest read, one build
}

TEST_F(Download, OneThreadAtATimeAndACancelLeavesNothing) {
    const std::string big(48 * CHUNK, 'q');
    feed.put("big.bin", big);
    // Slows the transfer of the 48 chunks, so that the second start and the cancel both arrive
    // while it is still running.
    feed.behave("big.bin", {{"throttle", 0.05}});
    publish(manifest("1.1.0", "big.bin", sha256_hex(big)));
    Downloading state;
    EXPECT_EQ(state.start(into, source(), PLATFORM)["state"], "running");
    // A start during a running download answers with the running state and begins nothing new; the
    // request count at the end proves it.
    EXPECT_EQ(state.start(into, source(), PLATFORM)["state"], "running");
    while (state.state()["got"].get<std::uint64_t>() < 2 * CHUNK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.cancel();
    // Cancelling is a request to the running thread, so the end state and the emptied folder are
    // checked after it has finished.
    state.wait();
    const Json answer = state.state();
    EXPECT_EQ(answer["state"], "error");
    EXPECT_EQ(answer["reason"], "cancelled");
    EXPECT_EQ(answer["error"], "Скачивание отменено");
    EXPECT_EQ(answer["file"], "");
    EXPECT_TRUE(names_in(into).empty());
    std::size_t builds = 0;
    for (const auto& path : feed.server().paths()) builds += path == "/dl/zabrel/big.bin";
    EXPECT_EQ(builds, 1u);
}

TEST_F(Download, FailuresEndInTheErrorState) {
    publish(Json{{"version", "1.1.0"}}.dump());
    Downloading state;
    state.start(into, source(), PLATFORM);
    state.wait();
    // Comparing the dumped text pins the whole answer: an added field or a value of another type
    // fails too.
    EXPECT_EQ(state.state().dump(), Json({{"state", "error"}, {"got", 0}, {"total", 0}, {"file", ""},
                                          {"error", "Для linux-x64 сборки этой версии нет"}, {"reason", "platform"},
                                          {"soft", false}})
                                        .dump());
    // An envelope without a signature fails as "trust" but is marked soft, unlike the missing
    // platform above. The same object is started again, so an earlier error must not block a new
    // attempt.
    feed.put("latest.signed.json", Json{{"signed", base64("{}")}}.dump());
    state.start(into, source(), PLATFORM);
    state.wait();
    EXPECT_EQ(state.state()["soft"], true);
    EXPECT_EQ(state.state()["reason"], "trust");
}

// A check keeps the offered build if its digest matches and removes old builds and part files. The
// update scripts, the marker, the note about a failed update, the previous version's folder and
// the dot file must survive the clearing.
TEST_F(Download, ACheckAdoptsAVerifiedBuildAndClearsTheRest) {
    fs::create_directories(into / "Предыдущая версия.app");
    for (const char* name : {"old.bin", "x.bin.part", "поставить.sh", "postavit.bat", "не-встало.txt", "обновление.json", ".keep"})
        lab::write(into / name, "x");
    lab::write(into / "b.bin", build);
    Downloading state;
    const Json result = {{"version", "1.1.0"}, {"file", "b.bin"}, {"sha256", sha256_hex(build)}};
    adopt_downloaded(result, into, state);
    EXPECT_EQ(names_in(into), (std::vector<std::string>{".keep", "b.bin", "postavit.bat", "Предыдущая версия.app",
                                                        "не-встало.txt", "обновление.json", "поставить.sh"}));
    EXPECT_EQ(state.state()["state"], "done");
    // Nothing was transferred, so an adopted build is done with a count of zero; the progress
    // figures do not show whether a file is there.
    EXPECT_EQ(state.state()["got"], 0);
    EXPECT_EQ(state.version(), "1.1.0");
    // A build whose digest does not match is deleted and not adopted.
    Downloading fresh;
    lab::write(into / "c.bin", "changed");
    adopt_downloaded(Json{{"version", "1.2.0"}, {"file", "c.bin"}, {"sha256", sha256_hex("original")}}, into, fresh);
    EXPECT_FALSE(fs::exists(into / "c.bin"));
    EXPECT_FALSE(fs::exists(into / "b.bin"));  // an older build is cleared by the next check
    EXPECT_EQ(fresh.state()["state"], "idle");
    // A name the download would refuse is never adopted.
    lab::write(into / "обновление.json", "{}");
    // The digest does match the content here, so the refusal rests on the name alone.
    adopt_downloaded(Json{{"file", "обновление.json"}, {"sha256", sha256_hex("{}")}}, into, fresh);
    EXPECT_EQ(fresh.file(), "");
    EXPECT_TRUE(fs::exists(into / "обновление.json"));
}

// The state knows a.bin when a check offers b.bin, which is not in the folder. Clearing a.bin must
// also reset the state, or it would go on offering a file that is gone.
TEST_F(Download, ClearingAFileTheStateKnowsMakesItForget) {
    lab::write(into / "a.bin", "a");
    Downloading state;
    state.adopt("a.bin", sha256_hex("a"), "1.0.1");
    adopt_downloaded(Json{{"file", "b.bin"}, {"sha256", std::string(64, '0')}}, into, state);
    EXPECT_EQ(state.state()["state"], "idle");
    EXPECT_FALSE(fs::exists(into / "a.bin"));
}

// The answer is true when the offer is lower than the highest one seen. After 1.3.0, an offer of
// 1.2.0 is reported and leaves the setting alone, 1.3 counts as equal, and 1.4.0 raises it. An
// empty version is not reported.
TEST_F(Download, TheHighestOfferIsRemembered) {
    EXPECT_FALSE(remember_version(""));
    EXPECT_FALSE(remember_version("1.3.0"));
    EXPECT_TRUE(remember_version("1.2.0"));
    EXPECT_EQ(workspace::app_settings()["updateSeenVersion"], "1.3.0");
    EXPECT_FALSE(remember_version("1.3"));
    EXPECT_FALSE(remember_version("1.4.0"));
    EXPECT_EQ(workspace::app_settings()["updateSeenVersion"], "1.4.0");
}

}  // namespace
}  // namespace zabrel::update
