// The tools that open a card image, over a hostile card.json: each stops with a clear error
// naming the fault, none crashes.
#include "cardimage.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(HostileCardJson, EveryToolGivesAClearError)
{
    qxtest::ScopedRoot root("qxcard-tools");
    struct Card {
        std::string text;
        std::string error;
    };
    const Card cards[] = {
        {R"({"label":"DEEP","drive":)" + std::string(100000, '{') + std::string(100000, '}') + "}",
         "nested deeper than 64 levels"},
        {R"({"label":"HUGE","capacity":1e300})", R"(bad value for "capacity")"},
    };
    // A tool that hangs is stopped by timeout (status 124), one that crashes has no exit status.
    const std::string commands[] = {
        "timeout 60 " + qxtest::Quote(qxtest::ToolPath("qxmxf")) + " ls ",
        "timeout 60 " + qxtest::Quote(qxtest::ToolPath("qxscsi")) + " ",
        "timeout 60 " + qxtest::Quote(qxtest::BuildPath("product/mac/qxkernd/qxkernd")) + " --card ",
    };
    for (const Card& card : cards) {
        const std::string dir = root.path() + "/card";
        qx::CardImage().save(dir);
        std::ofstream(dir + "/card.json", std::ios::trunc) << card.text;
        for (const std::string& command : commands) {
            const std::string line = command + qxtest::Quote(dir) + (command.find("qxscsi") != std::string::npos ? " inquiry" : "");
            qxtest::Run r = qxtest::RunCommand(line);
            EXPECT_TRUE(r.status >= 1 && r.status <= 2) << line << "\nstatus " << r.status << "\n" << r.output;
            EXPECT_NE(r.output.find(card.error), std::string::npos) << line << "\n" << r.output;
        }
    }
}

} // namespace
