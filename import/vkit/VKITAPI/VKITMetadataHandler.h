// The metadata handler interface the engine codes a clip's metadata tree through.
#pragma once

#include "MXFMetadata/MXFMetadataModelCoder.h"

class VKITMetadataHandler : public MXFMetadataModelHandler {
public:
    virtual void xmlMetadata(const unsigned char* data, unsigned long length) = 0;
};
