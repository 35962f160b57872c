// Install and rollback up to the script's start, and the start-up records of an update.
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "helpers.hpp"

#include "../projects/temp_folder.hpp"
#include "base/files.hpp"
#include "projects/workspace.hpp"
#include "update/install.hpp"
#include "update/scripts.hpp"

namespace zabrel::update {
namespace {

using test::failure_of;
using test::refusal;

namespace fs = std::filesystem;
using zabrel::testing::put;

// 2026-09-10 at noon, local time.
std::time_t day(int offset = 0) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 8;
    t.tm_mday = 10 + offset;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(apps / "Zabrel.app" / "Contents" / "MacOS");
        put(build, "image");
        testing::set_spawn([this](const std::vector<std::string>& argv) { started.push_back(argv); });
    }
    void TearDown() override {
        testing::set_spawn(nullptr);
    }
    Json settings() { return workspace::app_settings(); }

    zabrel::testing::TempFolder temp;
    test::Home home{temp / "home"};
    fs::path apps = temp / "Программы";
    fs::path folder = temp / "update";
    fs::path build = folder / "Zabrel-1.1.0.dmg";
    std::vector<std::vector<std::string>> started;
};

TEST_F(Install, WhoMayInstall) {
    struct Case {
        std::optional<fs::path> app;
        std::string system;
        std::string reason;
    } cases[] = {
        {std::nullopt, "darwin", "Программа запущена из исходников — обновляйтесь через git"},
        {apps / "bin", "linux", "Установка обновления для linux пока не сделана"},
        {fs::path("/Volumes/Zabrel/Zabrel.app"), "darwin",
         "Программа запущена из образа. Перетащите Zabrel в «Программы» и обновляйтесь оттуда"},
        {temp / "нет такой" / "Zabrel.app", "darwin",
         "Нет прав на папку " + (temp / "нет такой").string() +
             ". Обновление ставится с правами администратора или из папки, куда вам можно писать"},
        {apps / "Zabrel.app", "darwin", ""},
        {apps / "Zabrel", "win32", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(can_install(c.app, c.system).reason, c.reason);
    }
    // From a source checkout this very test program refuses.
    EXPECT_EQ(can_install().reason, "Программа запущена из исходников — обновляйтесь через git");
    EXPECT_EQ(installed_app("/A/Zabrel.app/Contents/MacOS/zabrel", "darwin", false), fs::path("/A/Zabrel.app"));
    EXPECT_EQ(installed_app("/usr/local/bin/zabrel", "darwin", false), std::nullopt);
    EXPECT_EQ(installed_app("C:/Zabrel/Zabrel.exe", "win32", false), fs::path("C:/Zabrel"));
    EXPECT_EQ(installed_app("/opt/zabrel/bin/zabrel", "linux", true), std::nullopt);
}

TEST_F(Install, OnMacOSTheScriptIsWrittenAndStartedApart) {
    put(note_path(folder), "old note");
    put(marker_path(folder), "{}");
    const Json answer = install_for({"darwin", apps / "Zabrel.app", 4321}, build, folder, "1.1.0", "1.0.0",
                                    std::string(64, 'a'), day());
    EXPECT_EQ(answer.dump(), Json({{"ok", true}, {"restarting", true}, {"keep", previous_build(folder).string()}}).dump());
    const fs::path script = folder / "поставить.sh";
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{script.string()}}));
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(note_path(folder)));
    EXPECT_FALSE(fs::exists(marker_path(folder)));
    const std::string text = files::read(script);
    EXPECT_NE(text.find("pid=4321\n"), std::string::npos);
    EXPECT_NE(text.find("marker_text='{\"to\": \"1.1.0\", \"from\": \"1.0.0\", \"at\": \"2026-09-10\"}'"), std::string::npos);
    EXPECT_NE(text.find("name='Zabrel'\n"), std::string::npos);
}

TEST_F(Install, OnWindowsTheBatchRunsThroughCmd) {
    const Json answer = install_for({"win32", apps / "Zabrel", 99}, build, folder, "1.1.0", "1.0.0", std::string(64, 'b'), day());
    EXPECT_EQ(answer["keep"], (folder / "предыдущей версии нет").string());
    EXPECT_FALSE(fs::exists(folder / "предыдущей версии нет"));
    const fs::path script = folder / "postavit.bat";
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"cmd", "/c", script.string()}}));
    EXPECT_NE(files::read(script).find("PID eq 99"), std::string::npos);
}

TEST_F(Install, RefusalsComeBeforeAnythingIsTouched) {
    put(note_path(folder), "старая");
    EXPECT_EQ(refusal([&] { install_for({"linux", apps, 1}, build, folder, "1.1.0", "1.0.0", "", day()); }),
              "Установка обновления для linux пока не сделана");
    EXPECT_EQ(refusal([&] { install_for({"darwin", apps / "Zabrel.app", 1}, folder / "нет.dmg", folder, "1", "0", "", day()); }),
              "Скачанной сборки нет на месте");
    EXPECT_TRUE(fs::exists(note_path(folder)));
    EXPECT_TRUE(started.empty());
}

TEST_F(Install, RollbackOnlyWithAPreviousBuildOnMacOS) {
    const Target mac{"darwin", apps / "Zabrel.app", 7};
    EXPECT_EQ(refusal([&] { rollback_for({"win32", apps, 7}, folder); }), "Возврат прежней версии пока сделан только для macOS");
    EXPECT_EQ(refusal([&] { rollback_for(mac, folder); }), "Прежней версии рядом нет");
    fs::create_directories(previous_build(folder));
    EXPECT_EQ(refusal([&] { rollback_for({"darwin", std::nullopt, 7}, folder); }), "Программа запущена из исходников");
    EXPECT_EQ(refusal([&] { rollback_for({"darwin", temp / "нет" / "Zabrel.app", 7}, folder); }),
              "Нет прав на папку " + (temp / "нет").string());
    EXPECT_EQ(rollback_for(mac, folder).dump(), Json({{"ok", true}, {"restarting", true}}).dump());
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{(folder / "вернуть.sh").string()}}));
}

TEST_F(Install, TheMarkerRecordsAnUpdateOnlyInTheVersionItNames) {
    struct Case {
        std::string marker;
        std::string running;
        std::string from, at;
    } cases[] = {
        {R"({"to": "1.1.0", "from": "1.0.0", "at": "2026-09-10"})", "1.1.0", "1.0.0", "2026-09-10"},
        {R"({"to": "1.1.0", "from": "1.0.0", "at": "2026-09-10"})", "1.0.0", "", ""},
        // A manifest that says 1.1 installs a build of 1.1.0: the same version.
        {R"({"to": "1.1", "from": "1.0.0", "at": "2026-09-10"})", "1.1.0", "1.0.0", "2026-09-10"},
        {R"({"to": "1.1.0", "from": "1.0.0", "at": ""})", "1.1.0", "1.0.0", "2026-09-12"},
        {R"({"to": "", "from": "1.0.0"})", "0.0.0", "", ""},
        {"not json", "1.1.0", "", ""},
        {"[1]", "1.1.0", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker + " in " + c.running);
        workspace::save_app_settings(Json{{"updatedFrom", ""}, {"updatedAt", ""}, {"updatedShown", "yes"}});
        put(marker_path(folder), c.marker);
        read_update_marker(folder, c.running, day(2));
        EXPECT_FALSE(fs::exists(marker_path(folder)));
        EXPECT_EQ(settings()["updatedFrom"], c.from);
        EXPECT_EQ(settings()["updatedAt"], c.at);
        EXPECT_EQ(settings()["updatedShown"], c.from.empty() ? "yes" : "");
    }
}

TEST_F(Install, TheReturningCopyClearsTheRecordOfTheUpdate) {
    fs::create_directories(previous_build(folder));
    workspace::save_app_settings(Json{{"updatedFrom", "1.0"}, {"updatedAt", "2026-09-10"}, {"updatedShown", "1"}});
    read_rollback("1.1.0");
    EXPECT_EQ(rollback_info(folder).dump(), Json({{"from", "1.0"}, {"at", "2026-09-10"}, {"can", true}, {"shown", true}}).dump());
    read_rollback("1.0.0");
    EXPECT_EQ(rollback_info(folder).dump(), Json({{"from", ""}, {"at", ""}, {"can", false}, {"shown", false}}).dump());
}

TEST_F(Install, APreviousBuildIsKeptForAWeekAndWhileANoteIsPending) {
    const auto updated = [&] {
        fs::create_directories(previous_build(folder));
        workspace::save_app_settings(Json{{"updatedFrom", "1.0.0"}, {"updatedAt", "2026-09-10"}, {"updatedShown", ""}});
    };
    updated();
    tidy_update(folder, day(6));
    EXPECT_TRUE(fs::exists(previous_build(folder)));
    EXPECT_EQ(settings()["updatedFrom"], "1.0.0");
    // A later install failed and its note tells the writer to drag that very copy back.
    put(note_path(folder), "Новая версия не заработала. Прежняя лежит в …\n");
    tidy_update(folder, day(30));
    EXPECT_TRUE(fs::exists(previous_build(folder)));
    fs::remove(note_path(folder));
    tidy_update(folder, day(8));
    EXPECT_FALSE(fs::exists(previous_build(folder)));
    EXPECT_EQ(settings()["updatedFrom"], "");
    updated();
    tidy_update(folder, day(7));
    EXPECT_FALSE(fs::exists(previous_build(folder)));
    updated();
    workspace::save_app_settings(Json{{"updatedAt", "когда-то"}});
    tidy_update(folder, day());
    EXPECT_FALSE(fs::exists(previous_build(folder)));
}

TEST_F(Install, TheNoteIsItsTextTrimmed) {
    EXPECT_EQ(update_note(folder), "");
    put(note_path(folder), "  Новая версия не установилась.\n");
    EXPECT_EQ(update_note(folder), "Новая версия не установилась.");
    put(note_path(folder), "\xff\xfe");
    EXPECT_EQ(update_note(folder), "");
    workspace::save_app_settings(Json{{"updatedFrom", "1.0.0"}});
    EXPECT_EQ(rollback_info(folder)["can"], false);  // no previous build beside it
}

TEST(Marker, JsonsDefaultFormAndABatchSafeForm) {
    EXPECT_EQ(marker_text("1.1.0", "1.0.0", "2026-09-10"), R"({"to": "1.1.0", "from": "1.0.0", "at": "2026-09-10"})");
    EXPECT_EQ(marker_text("2.0 «бета»", "1\"0", "x"), "{\"to\": \"2.0 «бета»\", \"from\": \"1\\\"0\", \"at\": \"x\"}");
    EXPECT_EQ(batch_marker_text("1.1.0", "1.0.0", "2026-09-10"), R"({"to": "1.1.0", "from": "1.0.0", "at": "2026-09-10"})");
    EXPECT_EQ(batch_marker_text("1&calc\"|%x%", "б", ""), R"({"to": "1\u0026calc\u0022\u007c\u0025x\u0025", "from": "б", "at": ""})");
    EXPECT_EQ(json::parse(batch_marker_text("1&calc\"|%x%", "б", ""))["to"], "1&calc\"|%x%");
}

}  // namespace
}  // namespace zabrel::update
