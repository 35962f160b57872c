// Body ceilings, measured: every allocation of this test program passes through the operator new
// below, so a test sees the largest block any thread asked for while the server read a body.
#include <cstdlib>
#include <new>

#include "server_fixture.hpp"

namespace {
std::atomic<std::size_t> largest_block{0};
}

// g++ takes the free() inside a replaced operator delete for a mismatch with operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    std::size_t seen = largest_block.load(std::memory_order_relaxed);
    while (size > seen && !largest_block.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {}
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
// The whole family, so that no allocation is made by one allocator and freed by the other.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace zabrel::editor::test {
namespace {

// A JSON body of exactly the given size.
std::string body_of(std::size_t size) {
    const std::string head = "{\"text\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class CeilingTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Router router;
        for (const auto path : {"/api/page/save", "/api/import/docx"})
            router.post[path] = [this](const Json& body) {
                ++calls;
                return Json{{"size", body.at("text").get_ref<const std::string&>().size()}};
            };
        start(std::move(router), {20000ms, 20000ms, 1000ms});
    }

    // The answer and the largest block allocated while it was read and answered.
    std::pair<Reply, std::size_t> measured(const std::string& request) {
        largest_block = 0;
        Reply reply = round_trip(port, request, false, 60s);
        return {reply, largest_block.load()};
    }
    std::string post_bytes(const std::string& path, const std::string& body) {
        Headers headers = own_post();
        headers.emplace_back("Content-Length", std::to_string(body.size()));
        return request_bytes("POST", path, headers, body);
    }

    std::atomic<int> calls{0};
};

TEST_F(CeilingTest, PageBodyUpToTheCeilingIsReadAndOneByteMoreIsNeverHeld) {
    const auto [accepted, held] = measured(post_bytes("/api/page/save", body_of(MAX_BODY)));
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(accepted.json()["size"], MAX_BODY - 11);
    EXPECT_GE(held, MAX_BODY);  // the measure sees a body that is held

    const auto [refused, held_refused] = measured(post_bytes("/api/page/save", body_of(MAX_BODY + 1)));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), (Json{{"error", "Страница слишком велика, чтобы её сохранить"}}));
    EXPECT_LT(held_refused, 1u << 20);
    EXPECT_EQ(calls, 1);
    // The ceiling comes from the path: a page body is too big even for a path that is not there.
    EXPECT_EQ(measured(post_bytes("/api/nowhere", body_of(MAX_BODY + 1))).first.status, 400);
}

TEST_F(CeilingTest, ImportHasItsOwnCeiling) {
    const auto [accepted, held] = measured(post_bytes("/api/import/docx", body_of(MAX_IMPORT_BODY)));
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(accepted.json()["size"], MAX_IMPORT_BODY - 11);

    const auto [refused, held_refused] = measured(post_bytes("/api/import/docx", body_of(MAX_IMPORT_BODY + 1)));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), (Json{{"error", "Документ больше 64 МБ — такой в окно не передать"}}));
    EXPECT_LT(held_refused, 1u << 20);
    EXPECT_EQ(calls, 1);
}

TEST_F(CeilingTest, ChunkedBodyIsHeldNoFurtherThanTheCeiling) {
    std::string chunked;
    const std::string piece(1 << 20, 'a');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    chunked += "9\r\n{\"text\":\"\r\n";
    for (int i = 0; i < 24; ++i) chunked += size_line + piece + "\r\n";
    chunked += "2\r\n\"}\r\n0\r\n\r\n";
    Headers headers = own_post();
    headers.emplace_back("Transfer-Encoding", "chunked");
    const auto [refused, held] = measured(request_bytes("POST", "/api/page/save", headers, chunked));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "Страница слишком велика, чтобы её сохранить");
    EXPECT_LE(held, 2 * MAX_BODY);  // not the 24 MiB that were sent
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zabrel::editor::test
