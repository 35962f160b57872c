/*
 * Loads the probe module through the plugin loader, calls through its table, and checks that a
 * repeated load gives the same table and that failures throw.
 */
#include "base/plugin.hpp"

#include <gtest/gtest.h>

namespace zabrel {
namespace {

// Must keep the layout of the probe module's own struct, since the table crosses over as an
// untyped pointer.
struct ProbeTable {
    int (*answer)();
};

TEST(Plugin, LoadsAModuleOnceAndCallsItsTable) {
    const auto& table = plugin::load_table<ProbeTable>("probe", 1);
    EXPECT_EQ(table.answer(), 42);
    EXPECT_EQ(&plugin::load_table<ProbeTable>("probe", 1), &table);
}

TEST(Plugin, AMissingModuleOrAnotherVersionIsAnError) {
    EXPECT_THROW(plugin::load("no-such-module", 1), plugin::PluginError);
    EXPECT_THROW(plugin::load("probe", 2), plugin::PluginError);
    try {
        plugin::load("no-such-module", 1);
    } catch (const plugin::PluginError& error) {
        EXPECT_NE(std::string(error.what()).find("zabrel-no-such-module.so"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace zabrel
