// The log tab's adapter: collects the operation lines of one day into three parallel lists.
#pragma once

#include "DODILogReader.h"

#include <string>
#include <vector>

class MyHandler : public DODILogReader::Handler {
public:
    // The reader on the shared log folder below QX_ROOT.
    MyHandler();
    explicit MyHandler(const std::string& folder);

    DODILogReader::DateSet Start();
    void updateLogs(const boost::posix_time::ptime& day);
    void operator()(const std::string& level, const boost::posix_time::ptime& time,
                    const std::string& message) override;

    std::vector<std::string> m_levels;
    std::vector<std::string> m_times;
    std::vector<std::string> m_messages;

private:
    DODILogReader m_reader;
};
