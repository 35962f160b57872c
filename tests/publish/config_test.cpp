// The publish settings file: what reads as what, and what a save writes.
#include "publish_fixture.hpp"

namespace zabrel::testing {
namespace {

// Each row lists only what differs from the defaults, so a key left out of `expected` asserts its
// default value.
TEST_F(PublishTest, SettingsFilesReadOverTheDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file at all
        const char* expected;             // the members that differ from the defaults
    };
    // The rule behind the rows: a known target, "none" included, wins over `git`. An unknown
    // target or one that is no text counts as absent, and then only a true boolean in `git` makes
    // it "git". So "ftp" with git true reads as "git", and "ftp" alone reads as "none".
    const Case cases[] = {
        {"no file", std::nullopt, "{}"},
        {"not JSON", "{\"target\": \"git\",", "{}"},
        {"not an object", "[\"git\"]", "{}"},
        {"a number", "7", "{}"},
        // Written before `target` existed: the default "none" must not hide what `git` says.
        {"only git, true", R"({"git": true})", R"({"target": "git", "git": true})"},
        {"only git, false", R"({"git": false})", "{}"},
        {"git as text is no yes", R"({"git": "true"})", R"({"git": "true"})"},
        {"an unknown target and no git", R"({"target": "ftp"})", "{}"},
        {"an unknown target and git", R"({"target": "ftp", "git": true})", R"({"target": "git", "git": true})"},
        {"a target that is no text", R"({"target": 3, "git": true})", R"({"target": "git", "git": true})"},
        {"a target of its own wins over git", R"({"target": "folder", "git": true})", R"({"target": "folder", "git": true})"},
        {"none said plainly", R"({"target": "none", "git": true})", R"({"git": true})"},
        {"keys beyond the defaults come along", R"({"target": "folder", "folder": "/srv/докум", "extra": [1]})",
         R"({"target": "folder", "folder": "/srv/докум", "extra": [1]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, so that the row without one really has none. Removing a
        // missing file is no error.
        fs::remove(root / publish::PUBLISH_FILE);
        if (c.file) write(root / publish::PUBLISH_FILE, *c.file);
        Json expected = publish::DEFAULT_CONFIG();
        // Lays the row over the defaults: {"git": "true"} changes that one member and leaves the
        // target at "none".
        expected.update(json::parse(c.expected));
        EXPECT_EQ(publish::config(project()), expected);
    }
    // The key order of the defaults, whatever the file's order.
    write(root / publish::PUBLISH_FILE, R"({"commitPrefix": "x", "target": "git"})");
    std::vector<std::string> keys;
    const Json read_back = publish::config(project());
    for (const auto& [key, value] : read_back.items()) keys.push_back(key);
    // The file names `commitPrefix` before `target`, yet the result starts with `target`: the
    // file's values go into the defaults, not the other way round.
    EXPECT_EQ(keys, (std::vector<std::string>{"target", "folder", "git", "remote", "branch", "keepSources",
                                              "sourceBranch", "author", "commitPrefix"}));
}

TEST_F(PublishTest, ASaveTakesOnlyKnownKeysKeepsTheFilesOwnAndSetsGitFromTheTarget) {
    write(root / publish::PUBLISH_FILE, R"({"target": "folder", "folder": "/srv/pub", "mine": "оставить"})");
    // `git` is not among the given keys; the save derives it from the target.
    Json saved = publish::save_config(project(), {{"target", "git"}, {"branch", "pages"}, {"invented", 1}});
    EXPECT_EQ(saved["target"], "git");
    EXPECT_EQ(saved["git"], true);
    EXPECT_EQ(saved["folder"], "/srv/pub");
    EXPECT_EQ(saved["mine"], "оставить");
    EXPECT_FALSE(saved.contains("invented"));
    const std::string text = read(root / publish::PUBLISH_FILE);
    // The returned value is what was written, with the file's own keys in it, so a caller need not
    // read it again.
    EXPECT_EQ(text, json::dump_file(saved));
    EXPECT_NE(text.find("\"mine\": \"оставить\""), std::string::npos) << text;  // as itself, not \u-escaped
    EXPECT_TRUE(text.ends_with("}\n"));
    // Pins the layout on disk: an indent of two spaces, `target` first, one object closed by a
    // line end.
    EXPECT_TRUE(text.starts_with("{\n  \"target\": \"git\",\n"));

    saved = publish::save_config(project(), {{"target", "folder"}});
    // Leaving the git target lowers the derived flag again, while the branch from the earlier save
    // is kept for a later return.
    EXPECT_EQ(saved["git"], false);
    EXPECT_EQ(saved["branch"], "pages");
    EXPECT_EQ(publish::config(project())["target"], "folder");

    // Stored as it came; with git false it reads back as "none".
    saved = publish::save_config(project(), {{"target", "ftp"}});
    EXPECT_EQ(saved["target"], "ftp");
    // Reads the raw file, because config() would already have turned the unknown target into
    // "none".
    EXPECT_EQ(json::read_file(root / publish::PUBLISH_FILE).value()["target"], "ftp");
    EXPECT_EQ(publish::config(project())["target"], "none");

    // A damaged file is replaced by the next save.
    write(root / publish::PUBLISH_FILE, "{broken");
    // Nothing of the broken file is carried over, so only the given key differs from the defaults.
    saved = publish::save_config(project(), {{"remote", "upstream"}});
    EXPECT_EQ(publish::config(project())["remote"], "upstream");
    EXPECT_EQ(publish::config(project())["target"], "none");
}

TEST_F(PublishTest, TheApplicationStateCarriesTheSettingsOrTheDefaults) {
    // No target is given, so the state has to apply the same reading rule as the settings file:
    // git true reads as the target "git".
    settings({{"git", true}, {"branch", "site"}});
    Json publish = get("/api/app").json()["publish"];
    EXPECT_EQ(publish["target"], "git");
    EXPECT_EQ(publish["branch"], "site");
    // No project open: the defaults.
    workspace::set_project(std::nullopt);
    publish = get("/api/app", fs::path()).json()["publish"];
    // The whole object is compared, so the "site" branch of the closed project must not linger.
    EXPECT_EQ(publish, publish::DEFAULT_CONFIG());
}

}  // namespace
}  // namespace zabrel::testing
