// Test helpers: a fresh QX_ROOT with the kernel log channels pointed into it.
#pragma once

#include "kern_log.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

class KernTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kern_log_set_path(KERN_LOG_SYSTEM, root + "/system.log");
        kern_log_set_path(KERN_LOG_DEBUG, root + "/debug.log");
    }
    void TearDown() override
    {
        kern_log_set_path(KERN_LOG_SYSTEM, "");
        kern_log_set_path(KERN_LOG_DEBUG, "");
    }
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string systemLog() const { return readFile(root + "/system.log"); }
    std::string debugLog() const { return readFile(root + "/debug.log"); }

    // Waits (without limit; the test program's own time-out ends a hang) until `pred` holds.
    template <class Pred>
    static void waitUntil(Pred pred)
    {
        while (!pred())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    qxtest::ScopedRoot scopedRoot{"qxkern"};
    const std::string root = scopedRoot.path();
};
