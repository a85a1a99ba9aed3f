/*
 * Forwards the lookup to VFAMCORE::errorReason and returns its result unchanged.
 */
#include "VFAMCOREAPI_LOG.h"

#include "DODIErrorMessages.h"

namespace VFAMCOREAPI_LOG {

const wchar_t* getErrorReason(long code)
{
    return VFAMCORE::errorReason(code);
}

} // namespace VFAMCOREAPI_LOG
