#pragma once
// Reading test packages: a saving function named by content (as the project's images are), the
// body of a package as blocks and as page text, and the report in a compact form.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "docx/docx.hpp"
#include "docx/reader.hpp"
#include "markup/blocks.hpp"
#include "package_builder.hpp"

namespace zabrel::docx::test {

// Stores nothing; the address is made from the short name, so it does not depend on the order
// of the calls. Remembers every call. Safe on several threads.
struct Saver {
    std::vector<std::string> fail;        // short names whose saving fails (in the first step)
    std::vector<std::string> fail_store;  // short names whose storing fails (the second step)
    bool empty_src = false;               // answer without an address
    int prepare_ms = 0;                   // how long the first step takes
    mutable std::mutex mutex;
    mutable std::vector<std::string> calls;     // short names saved, in call order (see below)
    mutable std::vector<std::string> prepared;  // short names whose first step ran
    mutable int preparing = 0, most_at_once = 0;

    // In one step; each call is remembered, failing or not.
    SaveImage function() const {
        return [this](std::string_view, const std::string& name) -> Json {
            remember(name);
            first(name);
            return second(name);
        };
    }
    // In two steps; a call is remembered when its second step runs, so that what one step on
    // one thread saves and what two steps on several store compare as equal.
    PrepareImage two_steps() const {
        return [this](std::string_view, const std::string& name) -> std::function<Json()> {
            first(name);
            return [this, name] {
                remember(name);
                return second(name);
            };
        };
    }
    std::multiset<std::string> called() const {
        std::lock_guard lock(mutex);
        return {calls.begin(), calls.end()};
    }
    // The calls less those that failed in the first step: what was stored.
    std::multiset<std::string> stored() const {
        auto out = called();
        for (const auto& f : fail) out.erase(f);
        return out;
    }

private:
    void remember(const std::string& name) const {
        std::lock_guard lock(mutex);
        calls.push_back(name);
    }
    void first(const std::string& name) const {
        {
            std::lock_guard lock(mutex);
            prepared.push_back(name);
            most_at_once = std::max(most_at_once, ++preparing);
        }
        if (prepare_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(prepare_ms));
        {
            std::lock_guard lock(mutex);
            --preparing;
        }
        for (const auto& f : fail)
            if (f == name) throw std::runtime_error("битая картинка");
    }
    Json second(const std::string& name) const {
        for (const auto& f : fail_store)
            if (f == name) throw std::runtime_error("диск полон");
        if (empty_src) return Json::object();
        // A part's short name stands for its bytes in these tests.
        return {{"name", name}, {"src", "img/" + name}, {"suggested", name}};
    }
};

// The import on this many threads, the rest as the program leaves it.
inline Options on_threads(unsigned threads) {
    Options options;
    options.threads = threads;
    return options;
}

// A package with the usual styles and numbering unless the test gives its own.
inline Docx word(std::string body) {
    Docx docx;
    docx.body = std::move(body);
    docx.styles = word_styles();
    docx.numbering = word_numbering();
    return docx;
}

struct BodyRead {
    Json blocks;
    Json troubles;
    std::size_t images = 0;
};

// The blocks of a package's body before it is cut into pages.
inline BodyRead read_body_of(const std::string& blob, const Saver& saver = {}) {
    Reader reader(blob, saver.function());
    const auto document = reader.part("word/document.xml");
    const auto tree = xml::parse_xml(*document);
    BodyRead out{reader.read_body(tree->root().child(xml::w_body)), {}, 0};
    out.troubles = reader.trouble.list();
    out.images = reader.images;
    return out;
}

inline std::string text_of(const Json& blocks) { return blocks::serialize(Json::object(), blocks); }

// "kind×count" for every kind, in order: "toc×2 note×1".
inline std::string kinds(const Json& troubles) {
    std::string out;
    for (const auto& t : troubles) {
        if (!out.empty()) out += ' ';
        out += t["kind"].get<std::string>() + "×" + std::to_string(t["count"].get<int>());
    }
    return out;
}

// Two imports of one file gave the same pages, images and report.
inline void expect_same(const Imported& a, const Imported& b) {
    EXPECT_EQ(a.title, b.title);
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (std::size_t k = 0; k < a.pages.size(); ++k) {
        EXPECT_EQ(a.pages[k].title, b.pages[k].title);
        EXPECT_EQ(a.pages[k].blocks, b.pages[k].blocks);
    }
    EXPECT_EQ(a.images, b.images);
    EXPECT_EQ(a.troubles, b.troubles);
}

// The BadDocx message of f, or "accepted".
template <typename F>
std::string refusal(F f) {
    try {
        f();
        return "accepted";
    } catch (const BadDocx& e) {
        return e.what();
    }
}

}  // namespace zabrel::docx::test
