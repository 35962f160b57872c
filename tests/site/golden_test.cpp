// The whole site of a small fixture project, compared with committed expected files: every file of
// the output tree, the printed lines, the issue records and the image cache.
//
// After an intended change of the output, refresh the expected files and review the difference:
//     UPDATE_GOLDEN=1 build/tests/site/site_tests --gtest_filter='Golden*'
//     git diff tests/fixtures/site/golden
//
// The fixture (tests/fixtures/site/project) has two ready documents and one without sections.json,
// a broken link, a missing anchor, missing images (a JPEG, an absent file), a damaged PNG, a
// missing section icon drawn on every page, a missing logo, a section without a folder and one
// whose id is a path, a theme that extends another (tests/fixtures/site/engine) and an accent
// colour. WebP files are compared by what they hold (size, bands, encoding, chunks), which stays
// the same across versions of the image library, not by their bytes.
#include <algorithm>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "base/json.hpp"
#include "projects/project.hpp"
#include "site/assets.hpp"
#include "site/build.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::TempDir;

const fs::path FIXTURES = fs::path(ZABREL_FIXTURES) / "site";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Relative path → content, WebP files as the text of their facts under "{name}.facts".
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.path().extension() == ".webp") {
            const auto facts = testing::webp_facts(entry.path());
            out[relative + ".facts"] = "webp " + std::to_string(facts.width) + "x" + std::to_string(facts.height) +
                                       " bands " + std::to_string(facts.bands) +
                                       (facts.lossless ? " lossless" : " lossy") + " chunks " + facts.chunks + "\n";
        } else {
            out[relative] = testing::read(entry.path());
        }
    }
    return out;
}

struct Outcome {
    std::map<std::string, std::string> files;  // "dist/…", "lines.txt", "issues.json", "cache.txt"
};

class GoldenTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::set_dir(FIXTURES / "engine");
        fs::copy(FIXTURES / "project", dir / "project", fs::copy_options::recursive);
        root = fs::canonical(dir / "project");
    }
    void TearDown() override { engine::testing::set_dir({}); }

    Outcome build(unsigned threads) {
        std::string lines;
        Sinks sinks{[&](std::string_view line) { lines += std::string(line) + "\n"; },
                    [&](std::string_view line) { lines += std::string(line) + "\n"; }};
        const auto result = build_project(project::Project::load(root), sinks, BuildOptions{threads});
        Outcome out;
        for (auto& [path, content] : tree(root / "dist")) out.files["dist/" + path] = std::move(content);
        out.files["lines.txt"] = replace_all(lines, root.string(), "<project>");
        Json issues = Json::array();
        for (const auto& issue : result.issues) issues.push_back(issue.to_json());
        out.files["issues.json"] = json::dump_file(issues);
        std::vector<std::string> cached;
        for (const auto& entry : fs::directory_iterator(root / ".zabrel-cache" / "img"))
            cached.push_back(entry.path().filename().string());
        std::sort(cached.begin(), cached.end());
        std::string cache;
        for (const auto& name : cached) cache += name + "\n";
        out.files["cache.txt"] = cache;
        std::string documents;
        for (const auto& document : result.documents) documents += document.id + "\n";
        out.files["documents.txt"] = documents;
        return out;
    }

    TempDir dir;
    fs::path root;
};

TEST_F(GoldenTest, TheFixtureProjectBuildsAsExpected) {
    const std::size_t before = assets::conversions_done();
    const Outcome first = build(0);
    const std::size_t converted = assets::conversions_done() - before;
    const fs::path golden = FIXTURES / "golden";

    if (std::getenv("UPDATE_GOLDEN")) {
        fs::remove_all(golden);
        for (const auto& [path, content] : first.files) testing::write(golden / path, content);
        GTEST_SKIP() << "expected files written to " << golden;
    }
    const auto expected = tree(golden);
    std::vector<std::string> missing, unexpected;
    for (const auto& [path, content] : expected)
        if (!first.files.contains(path)) missing.push_back(path);
    for (const auto& [path, content] : first.files) {
        const auto it = expected.find(path);
        if (it == expected.end()) {
            unexpected.push_back(path);
            continue;
        }
        EXPECT_EQ(content, it->second) << "differs from the expected file: " << path;
    }
    EXPECT_TRUE(missing.empty()) << "not built: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(unexpected.empty()) << "not expected: " << ::testing::PrintToString(unexpected);

    // Nothing was written outside the site: the section "../../escape" has no folder anywhere.
    EXPECT_FALSE(fs::exists(root / "escape"));
    EXPECT_FALSE(fs::exists(root / "documents" / "escape"));
    EXPECT_FALSE(fs::exists(root / "dist" / "guide.building"));
    EXPECT_FALSE(fs::exists(root / "dist" / "guide.previous"));

    // A rebuild with the cache warm converts nothing but the damaged picture, whose copy is not
    // kept under its WebP name, so that it is tried (and reported) again until it is mended; it
    // gives the same site and lines.
    EXPECT_EQ(converted, 4u);
    const std::size_t warm = assets::conversions_done();
    const Outcome second = build(0);
    EXPECT_EQ(assets::conversions_done() - warm, 1u);
    EXPECT_EQ(second.files, first.files);
}

// Names, files, issues and lines of a build on one thread equal those of a build on many, with
// a damaged image among the conversions.
TEST_F(GoldenTest, OneThreadBuildsWhatManyBuild) {
    const Outcome many = build(8);
    fs::remove_all(root / "dist");
    fs::remove_all(root / ".zabrel-cache");
    const Outcome one = build(1);
    EXPECT_EQ(one.files, many.files);
}

}  // namespace
}  // namespace zabrel::site
