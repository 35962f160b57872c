// The feed against the lab's HTTPS server: hostile and broken servers, certificates that must
// not verify, the envelope and the pair with the one retry, and the limits that hold.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.hpp"

#include "../projects/temp_folder.hpp"
#include "lab.hpp"

namespace zabrel::update {
namespace {

using test::failure_of;
using test::refusal;

using namespace std::chrono_literals;
using lab::Feed;

const std::string MANIFEST = R"({"version": "1.1.0", "notes": "Новое", "pubDate": "2026-09-10T12:00:00Z"})";
const std::string FOREIGN =
    "trust: Описание версии подписано не нами — скачайте новую версию сами: https://zabrel.example/manual/";

class Lab : public ::testing::Test {
protected:
    zabrel::testing::TempFolder temp;
    lab::Authority authority;
    lab::SigningKey key;
    Feed feed{temp.path(), authority};
    Source source() { return feed.source({key.public_base64()}); }
    std::string get(const std::string& name, std::uint64_t limit = MAX_MANIFEST, Source s = {}) {
        if (s.feed.empty()) s = source();
        return fetch(s, feed.server().base() + "/dl/zabrel/" + name, Fetch{limit, {}, {}, true});
    }
};

TEST_F(Lab, AFetchSendsItsHeadersAndReadsTheBody) {
    feed.put("x.bin", std::string(200000, 'b'));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    Fetch how{MAX_BUILD, [&](std::uint64_t got, std::uint64_t total) { seen.emplace_back(got, total); }, {}, false, false};
    EXPECT_EQ(fetch(source(), feed.server().base() + "/dl/zabrel/x.bin", how), std::string(200000, 'b'));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t(200000), std::uint64_t(200000)));
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i].first - seen[i - 1].first, CHUNK);
    get("x.bin", MAX_BUILD);
    const auto requests = feed.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Zabrel");
    EXPECT_FALSE(requests[0]["headers"].contains("Cache-Control"));
    EXPECT_EQ(requests[1]["headers"]["Cache-Control"], "no-cache");
    EXPECT_EQ(requests[1]["headers"]["Pragma"], "no-cache");
}

TEST_F(Lab, HostileServersFailWithTheirOwnWords) {
    feed.put("file", std::string(1000, 'f'));
    struct Case {
        std::string name;
        Json how;
        std::uint64_t limit;
        std::string outcome;
    } cases[] = {
        {"status", {{"status", 500}}, MAX_MANIFEST, "server: Сервер обновлений ответил 500"},
        {"missing", Json(), MAX_MANIFEST, "server: Сервер обновлений ответил 404"},
        {"redirect to http", {{"status", 302}, {"location", "http://127.0.0.1:1/dl/zabrel/file"}}, MAX_MANIFEST,
         "server: Сервер обновлений уводит запрос на другой адрес"},
        {"permanent redirect", {{"status", 308}, {"location", "/elsewhere"}}, MAX_MANIFEST,
         "server: Сервер обновлений уводит запрос на другой адрес"},
        {"endless chunked body", {{"endless", true}}, MAX_ENVELOPE, "server: Ответ сервера обновлений слишком велик"},
        {"huge announced length", {{"length", 600000000}, {"stall", true}}, MAX_BUILD,
         "server: Ответ сервера обновлений слишком велик"},
        {"body above the limit", Json::object(), 999, "server: Ответ сервера обновлений слишком велик"},
        {"length that lies long", {{"length", 5000}}, MAX_MANIFEST, "network: Связь оборвалась: ответ пришёл не весь"},
        {"headers and then nothing", {{"stall", true}}, MAX_MANIFEST,
         "network: Связь оборвалась: сервер молчит дольше 2 с"},
        {"a drip past the deadline", {{"drip", 0.5}}, MAX_MANIFEST,
         "network: Не получилось связаться с сервером обновлений: истекло время ожидания (6 с)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.how.is_null() ? "nothing-here" : "file-" + std::to_string(&c - cases);
        if (!c.how.is_null()) {
            feed.put(name, std::string(1000, 'f'));
            feed.behave(name, c.how);
        }
        EXPECT_EQ(failure_of([&] { get(name, c.limit); }), c.outcome);
    }
}

TEST_F(Lab, ALengthThatLiesShortGivesOnlyWhatItAnnounced) {
    feed.put("short", "0123456789");
    feed.behave("short", {{"length", 4}});
    EXPECT_EQ(get("short"), "0123");
}

TEST_F(Lab, ABuildHasNoDeadlineButStillItsIdleTimeOut) {
    feed.put("slow", std::string(5, 's'));
    feed.behave("slow", {{"drip", 0.3}});
    Source s = source();
    s.limits.deadline = 500ms;  // a build takes as long as it takes while bytes keep coming
    EXPECT_EQ(fetch(s, feed.server().base() + "/dl/zabrel/slow", Fetch{MAX_BUILD, {}, {}, false, false}), "sssss");
}

TEST_F(Lab, CertificatesThatDoNotVerifyAreATrustFailure) {
    const std::string trust = "trust: Не удалось проверить подлинность сервера обновлений";
    struct Case {
        std::string name;
        lab::Authority::Issued cert;
    } cases[] = {
        {"another host name", authority.issue("updates.zabrel.example")},
        {"expired", authority.issue("127.0.0.1", -std::chrono::hours(48), -std::chrono::hours(24))},
        {"not yet valid", authority.issue("127.0.0.1", std::chrono::hours(24), std::chrono::hours(48))},
        {"self-signed, not in the roots", lab::Authority::self_signed("127.0.0.1")},
        {"signed by another authority", lab::Authority("Чужой центр").issue("127.0.0.1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lab::Server server(temp / ("other-" + std::to_string(&c - cases)), c.cert.cert_pem, c.cert.key_pem);
        Source s = source();
        EXPECT_EQ(failure_of([&] { fetch(s, server.base() + "/x", Fetch{}); }), trust);
    }
}

TEST_F(Lab, TheProgramsRootsAloneDecide) {
    feed.put("x", "x");
    Source no_roots = source();
    no_roots.roots = temp / "missing.pem";  // unreadable: the system's trust, which knows no lab
    EXPECT_EQ(failure_of([&] { get("x", MAX_MANIFEST, no_roots); }),
              "trust: Не удалось проверить подлинность сервера обновлений");
    Source system_roots = source();
    system_roots.roots = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_EQ(failure_of([&] { get("x", MAX_MANIFEST, system_roots); }),
              "trust: Не удалось проверить подлинность сервера обновлений");
}

TEST_F(Lab, ConnectionFailuresAreNetworkFailures) {
    Source s = source();
    feed.server().stop();
    EXPECT_EQ(failure_of([&] { fetch(s, feed.url(), Fetch{}); }),
              "network: Не получилось связаться с сервером обновлений: сервер не принимает соединения");
    EXPECT_EQ(failure_of([&] { fetch(s, "ftp://127.0.0.1/latest.json", Fetch{}); }),
              "server: Адрес обновлений должен начинаться с http:// или https://");
    EXPECT_EQ(failure_of([&] { fetch(s, "HTTPS://127.0.0.1:1/x", Fetch{}); }),
              "network: Не получилось связаться с сервером обновлений: сервер не принимает соединения");
}

TEST_F(Lab, TheStopTestCancelsBetweenPieces) {
    feed.put("big", std::string(40 * CHUNK, 'b'));
    feed.behave("big", {{"throttle", 0.05}});
    std::uint64_t last = 0;
    Fetch how{MAX_BUILD, [&](std::uint64_t got, std::uint64_t) { last = got; }, [&] { return last >= 3 * CHUNK; }, false, false};
    EXPECT_EQ(failure_of([&] { fetch(source(), feed.server().base() + "/dl/zabrel/big", how); }),
              "cancelled: Скачивание отменено");
    EXPECT_LT(last, 40 * CHUNK);
}

// The pair and the envelope.

TEST_F(Lab, AServerWithAnEnvelopeIsReadFromItAlone) {
    feed.publish_envelope(MANIFEST, {key.sign(MANIFEST)});
    feed.put("latest.json", "not read");
    EXPECT_EQ(read_manifest(source())["version"], "1.1.0");
    EXPECT_EQ(feed.server().paths(), std::vector<std::string>{"/dl/zabrel/latest.signed.json"});
}

TEST_F(Lab, WithoutAnEnvelopeThePairIsRead) {
    feed.publish_pair(MANIFEST, key);
    EXPECT_EQ(read_manifest(source())["notes"], "Новое");
    EXPECT_EQ(feed.server().paths(), (std::vector<std::string>{"/dl/zabrel/latest.signed.json", "/dl/zabrel/latest.json",
                                                               "/dl/zabrel/latest.json.sig"}));
}

TEST_F(Lab, AFailingEnvelopeIsNotReplacedByThePair) {
    feed.publish_pair(MANIFEST, key);
    feed.behave("latest.signed.json", {{"status", 500}});
    EXPECT_EQ(failure_of([&] { read_manifest(source()); }), "server: Сервер обновлений ответил 500");
    EXPECT_EQ(feed.server().paths(), std::vector<std::string>{"/dl/zabrel/latest.signed.json"});
}

TEST_F(Lab, SignatureFailuresAreTriedOnceMoreOthersNot) {
    struct Case {
        std::string name;
        std::function<void(Feed&)> publish;
        std::string outcome;
        std::size_t requests;
    } cases[] = {
        {"envelope without signatures",
         [](Feed& f) { f.put("latest.signed.json", Json{{"signed", base64(MANIFEST)}}.dump()); },
         "trust soft: У описания версии нет подписи", 2},
        {"foreign key, never parsed", [](Feed& f) { f.publish_pair("{not json", lab::SigningKey()); }, FOREIGN, 6},
        {"missing signature file", [](Feed& f) { f.put("latest.json", MANIFEST); },
         "server: Сервер обновлений ответил 404", 3},
        {"manifest one byte too long, no length announced",
         [](Feed& f) {
             f.put("latest.json", std::string(MAX_MANIFEST + 1, ' '));
             f.behave("latest.json", {{"chunked", true}});
         },
         "server: Ответ сервера обновлений слишком велик", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zabrel::testing::TempFolder folder;
        Feed own(folder.path(), authority);
        c.publish(own);
        EXPECT_EQ(failure_of([&] { read_manifest(own.source({key.public_base64()})); }), c.outcome);
        EXPECT_EQ(own.server().paths().size(), c.requests);
    }
}

TEST_F(Lab, AnEnvelopeWithOneDamagedAndOneValidSignatureIsAccepted) {
    feed.publish_envelope(MANIFEST, {"QUJD", key.sign(MANIFEST)});
    EXPECT_EQ(read_manifest(source())["version"], "1.1.0");
}

TEST_F(Lab, DuringAKeyChangeTheOldKeyStillCountsWhileListed) {
    lab::SigningKey next;
    feed.publish_envelope(MANIFEST, {key.sign(MANIFEST)});
    EXPECT_EQ(read_manifest(feed.source({next.public_base64(), key.public_base64()}))["version"], "1.1.0");
    EXPECT_EQ(failure_of([&] { read_manifest(feed.source({next.public_base64()})); }), FOREIGN);
}

TEST_F(Lab, WithoutUsableKeysNothingIsRequested) {
    feed.publish_pair(MANIFEST, key);
    EXPECT_EQ(failure_of([&] { read_manifest(feed.source({"", "broken"})); }),
              "trust: Нечем проверить подпись описания версии");
    EXPECT_TRUE(feed.server().paths().empty());
}

TEST_F(Lab, TheCheckAnswersTheManifestForThisPlatform) {
    const std::string manifest =
        Json{{"version", "9.0.0"}, {"platforms", {{current_platform(), {{"file", "b.bin"}, {"sha256", std::string(64, 'c')}, {"size", 3}}}}}}
            .dump();
    feed.publish_envelope(manifest, {key.sign(manifest)});
    const Json result = check("1.0.0", source());
    EXPECT_EQ(result["newer"], true);
    EXPECT_EQ(result["available"], true);
    EXPECT_EQ(result["file"], "b.bin");
    EXPECT_EQ(feed.server().paths().size(), 1u);  // it downloads nothing
}

TEST_F(Lab, ClosingTheProgramEndsACheckInProgress) {
    feed.put("latest.signed.json", std::string(100, ' '));
    feed.behave("latest.signed.json", {{"stall", true}});
    Source s = source();
    s.limits.timeout = 3600s;
    s.limits.deadline = 3600s;
    std::string outcome;
    std::thread check_thread([&] { outcome = failure_of([&] { read_manifest(s); }); });
    while (feed.server().paths().empty()) std::this_thread::sleep_for(10ms);
    stop_all();
    check_thread.join();
    update::testing::resume_after_stop();
    EXPECT_EQ(outcome, "cancelled: Скачивание отменено");
}

}  // namespace
}  // namespace zabrel::update
