// Engine errors to errno values, by the operation that failed, and the log lines of the engine's
// last error.
#pragma once

#include "EngineApi.h"

// Operation bases: the table key is base + engine code.
enum : int {
    DODI_OP_CREATE_VOLUME = 100000,
    DODI_OP_CLOSE_VOLUME = 200000,
    DODI_OP_CREATE_FILE = 300000,
    DODI_OP_CLOSE_HANDLE = 400000,
    DODI_OP_GET_FILE_SIZE = 1300000,
    DODI_OP_READ_FILE = 1500000,
};

// The errno for `error` after the operation `base`: the table's row, EIO when there is none.
// Error 0 gives the thread's errno (0 when that is 0 too).
int GetErrorDodiToPosix(int base, DODI_ERROR error);

// The errno that answers a failed engine call: as above, but never 0 (a failure the engine left
// without an error, and without errno, is EIO).
int FailedCallErrno(int base, DODI_ERROR error);

// Log the engine's last error after the function `api` failed (nothing when there is none).
void VFAMAPI_Error(const char* api, const EngineApi& engine = RealEngine());
void VFAMAPI_Warn(const char* api, const EngineApi& engine = RealEngine());
