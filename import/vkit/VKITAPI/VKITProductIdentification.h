// Identification of the writing application.
#pragma once

#include <string>

#include "MXFAPI/MXFUID.h"
#include "MXFAPI/MXFValueTypes.h"

// Groups the writing application's names and version with a product UID built from
// value-initialised bytes, not a generated one.
struct VKITProductIdentification {
    std::wstring CompanyName;
    std::wstring ProductName;
    MXFProductVersion productVersion;
    std::wstring versionString;
    MXFUID productUID{MXFUID::bytes_type{}};
};
