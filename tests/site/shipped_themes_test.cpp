// The themes the engine ships: each one a writer may choose describes itself for the theme
// picker, and those that build on the default theme change only their own files.
#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "base/files.hpp"
#include "site/site.hpp"
#include "site/theme.hpp"

namespace zabrel::site {
namespace {

namespace fs = std::filesystem;

class ShippedThemes : public ::testing::Test {
protected:
    void SetUp() override { engine::testing::set_dir(fs::path(ZABREL_SOURCE_DIR) / "zabrel"); }
    void TearDown() override { engine::testing::set_dir({}); }
};

TEST_F(ShippedThemes, EachDescribesItselfAndInheritsFromTheDefault) {
    int inheriting = 0;
    for (const auto& folder : files::list(engine::themes_dir())) {
        const std::string name = folder.filename().string();
        SCOPED_TRACE(name);
        Context context;
        const Json meta = theme::theme_meta(context, folder);
        EXPECT_TRUE(context.issues.empty());
        EXPECT_FALSE(json::text_field(meta, "title").empty());
        EXPECT_FALSE(json::text_field(meta, "note").empty());
        ASSERT_TRUE(meta.contains("swatch") && meta["swatch"].is_array());
        EXPECT_GE(meta["swatch"].size(), 3u);
        if (name == "default") continue;
        ++inheriting;
        EXPECT_EQ(json::text_field(meta, "extends"), "default");
        context.chain = theme::resolve_theme(context, name);
        EXPECT_EQ(context.chain, (std::vector<fs::path>{folder, engine::themes_dir() / "default"}));
        EXPECT_TRUE(context.issues.empty());
        // The templates and the script are the parent's; the styles follow the parent's.
        EXPECT_FALSE(fs::exists(folder / "page.html"));
        EXPECT_FALSE(fs::exists(folder / "app.js"));
        EXPECT_EQ(theme::theme_file(context, "page.html"), engine::themes_dir() / "default" / "page.html");
        const std::string styles = theme::theme_styles(context);
        const auto parent = styles.find("/* тема: default */");
        const auto own = styles.find("/* тема: " + name + " */");
        ASSERT_NE(parent, std::string::npos);
        ASSERT_NE(own, std::string::npos);
        EXPECT_LT(parent, own);
        // Good in both colour modes: the child sets its colours for the dark one too.
        EXPECT_NE(styles.find(":root[data-theme=\"dark\"]", own), std::string::npos);
    }
    EXPECT_GE(inheriting, 2);
}

}  // namespace
}  // namespace zabrel::site
