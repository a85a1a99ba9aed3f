// qxscsi over a small card image: lists the root and reads a file's first bytes.
#include "cardimage.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

using ToolRun = qxtest::Run;

// Runs the qxscsi tool as a separate process on a fresh card image in a temporary directory and
// checks its exit status and output. The fixture saves the card, then adds files under its files
// directory, which the tool presents as the root /. Each call is a new process, so a change such
// as remove has to outlive the process that made it. args is appended unquoted, so a caller quotes
// any argument with spaces.
ToolRun qxscsi(const std::string& args)
{
    return qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxscsi")) + " " + args, false);
}

class QxScsiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_tmp.path + "/card";
        qx::CardImage card;
        card.label = "TESTCARD";
        card.save(m_dir);
        fs::create_directories(m_dir + "/files/Clip");
        // i * 7 alone repeats every 256 bytes; i / 256 shifts each block by one, so a read from
        // the wrong block shows: byte 3 is 21, byte 1027 is 7193 mod 256 = 25.
        for (int i = 0; i < 3000; ++i)
            m_clip.push_back(char(i * 7 + i / 256));
        std::ofstream(m_dir + "/files/Clip/C0001.s8r", std::ios::binary) << m_clip;
        std::ofstream(m_dir + "/files/VADEZUDA.xml") << "<x/>";
    }
    qxtest::TempDir m_tmp{"qxscsi"};
    std::string m_dir, m_clip;
};

TEST_F(QxScsiTest, ListsTheRootAndReadsTheFirstBytes)
{
    ToolRun ls = qxscsi(m_dir + " ls /");
    EXPECT_EQ(ls.status, 0);
    EXPECT_NE(ls.output.find("Clip/"), std::string::npos) << ls.output;
    EXPECT_NE(ls.output.find("VADEZUDA.xml"), std::string::npos) << ls.output;
    EXPECT_NE(ls.output.find("2 entries"), std::string::npos) << ls.output;

    ToolRun head = qxscsi("--raw " + m_dir + " read /Clip/C0001.s8r 0 64");
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.output, m_clip.substr(0, 64));

    ToolRun middle = qxscsi("--raw " + m_dir + " read /Clip/C0001.s8r 1027 10");  // unaligned offset
    EXPECT_EQ(middle.output, m_clip.substr(1027, 10));

    ToolRun whole = qxscsi("--raw " + m_dir + " read /Clip/C0001.s8r");
    EXPECT_EQ(whole.output, m_clip);
}

TEST_F(QxScsiTest, PrintsStatusSenseAndDecodedData)
{
    ToolRun inq = qxscsi(m_dir + " inquiry");
    EXPECT_EQ(inq.status, 0);
    EXPECT_NE(inq.output.find("product \"QX-T7"), std::string::npos) << inq.output;
    EXPECT_NE(inq.output.find("status: 0x00 GOOD"), std::string::npos);

    ToolRun media = qxscsi(m_dir + " media-info");
    EXPECT_NE(media.output.find("label \"TESTCARD\""), std::string::npos) << media.output;

    // The path climbs out of the files directory, so it must end with sense data and not with the
    // file's contents.
    ToolRun escape = qxscsi(m_dir + " read /../card.json");
    EXPECT_EQ(escape.status, 1);
    EXPECT_NE(escape.output.find("09/81/00"), std::string::npos) << escape.output;

    // The order matters: tur must find the medium gone (02/3A/00, not ready, medium not present)
    // before insert brings it back.
    EXPECT_EQ(qxscsi(m_dir + " remove").status, 0);
    ToolRun tur = qxscsi(m_dir + " tur");
    EXPECT_EQ(tur.status, 1);
    EXPECT_NE(tur.output.find("02/3A/00"), std::string::npos) << tur.output;
    EXPECT_EQ(qxscsi(m_dir + " insert").status, 0);
    // Six zero bytes are TEST UNIT READY, the command that failed above.
    EXPECT_EQ(qxscsi(m_dir + " raw \"00 00 00 00 00 00\"").status, 0);

    EXPECT_EQ(qxscsi("--help").status, 0);
    EXPECT_EQ(qxscsi(m_dir + " bogus").status, 2);
    EXPECT_EQ(qxscsi("/nonexistent tur").status, 2);
}

} // namespace
