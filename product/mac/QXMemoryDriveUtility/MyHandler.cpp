/*
 * Gathers the log lines of one day for display: updateLogs passes this object to the reader as its
 * handler, and operator() adds one entry to each of three lists, so equal indexes belong to one
 * line. The lists are not emptied first, so a second updateLogs on the same object appends.
 */
#include "MyHandler.h"

#include "DODILogger.h"
#include "DODIMacros.h"
#include "qxroot.h"

#define HANDLER_TRACE()                                                                                     \
    DODILogger::WriteLog(0, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, DODI_WFILE, __PRETTY_FUNCTION__, \
                         __LINE__, L"Enter......\n")

MyHandler::MyHandler() : m_reader(qx::rootPath("/Library/Logs/QXMEM4MAC")) {}

MyHandler::MyHandler(const std::string& folder) : m_reader(folder) {}

DODILogReader::DateSet MyHandler::Start()
{
    DODILogReader::DateSet dates;
    m_reader.getLogDateList(dates);
    return dates;
}

void MyHandler::updateLogs(const boost::posix_time::ptime& day)
{
    HANDLER_TRACE();
    DODILogReader::DateSet unused;
    m_reader.getLogDateList(unused);
    m_reader.getLogMessage(*this, day);
}

void MyHandler::operator()(const std::string& level, const boost::posix_time::ptime& time, const std::string& message)
{
    HANDLER_TRACE();
    m_levels.push_back(level);
    // The text has a fraction only when it is not zero: "2019-Mar-07 09:05:03.120000", but
    // "2019-Mar-07 09:05:03".
    m_times.push_back(boost::posix_time::to_simple_string(time));
    m_messages.push_back(message);
}
