#pragma once

// Essence formats of the metadata-model library; this system uses 2 and 4.
struct VKITEssenceFormat {
    enum Enum {
        UNSET = -1,
        MPEG4_SIMPLE_STUDIO_PROFILE = 2, // MPEG-4 picture of SStP clips
        VONQRAW_AES3 = 4                 // raw picture of QXRAW clips, with AES3 sound
    };
};
