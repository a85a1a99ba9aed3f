// Names and paths shared by every program and library of the system.
#pragma once

// The maker's reverse-domain prefix of bundle identifiers, lock groups and the settings list.
#define QX_MAKER_PREFIX "com.vonq"

// The shared settings list (a property-list dictionary); pass through qx::rootPath.
#define QX_SETTINGS_FOLDER "/Library/Application Support/QXMemoryDrive/UserSetting/"
#define QX_SETTINGS_LIST_PATH QX_SETTINGS_FOLDER QX_MAKER_PREFIX ".filesystems.qxvfam.plist"

// The file system bundle, by system version (from 10.11 on the first).
#define QX_FS_BUNDLE_PATH "/Library/Filesystems/qxfamfs.fs"
#define QX_FS_BUNDLE_PATH_OLD "/System/Library/Filesystems/qxfamfs.fs"

// The default log folder and the cross-process lock file of the loggers.
#define QX_DEFAULT_LOG_FOLDER "/Library/Logs/QXMEM4MAC/"
#define QX_LOGGER_LOCK_PATH "/tmp/DODILoggerExclusiveLock"

#define QX_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
