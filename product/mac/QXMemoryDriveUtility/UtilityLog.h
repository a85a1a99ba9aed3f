/* The utility's log lines for Objective-C code: the controllers' "Enter!" and "Leave!" trace
   (level D, with source file, function and line), warnings and errors (function only) and
   operation lines (no location). All with target module 2. */
#ifndef QX_UTILITY_LOG_H
#define QX_UTILITY_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QXUtilityLogDebug = 1,
    QXUtilityLogInfo = 2,
    QXUtilityLogWarning = 3,
    QXUtilityLogError = 4,
    QXUtilityLogSucceeded = 5,
    QXUtilityLogOperationWarning = 6,
    QXUtilityLogFailed = 7,
};

/* Chooses the utility's log files ("UTILITY_" plus the date); before the first line. */
void QXUtilityLogStart(void);
void QXUtilityTrace(const char *file, const char *function, int line, const char *text);
/* printf-style, UTF-8; `function` null writes no location. */
void QXUtilityLogLine(int level, const char *function, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#define QX_ENTER() QXUtilityTrace(__FILE__, __PRETTY_FUNCTION__, __LINE__, "Enter!\n")
#define QX_LEAVE() QXUtilityTrace(__FILE__, __PRETTY_FUNCTION__, __LINE__, "Leave!\n")
#define QX_WARN(...) QXUtilityLogLine(QXUtilityLogWarning, __PRETTY_FUNCTION__, __VA_ARGS__)
#define QX_ERROR(...) QXUtilityLogLine(QXUtilityLogError, __PRETTY_FUNCTION__, __VA_ARGS__)

#endif
