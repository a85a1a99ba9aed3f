// QxMxfUserAgent: serves the virtual MXF files of one mounted card volume.
//   QxMxfUserAgent [-S] [-L level] MOUNT-DIRECTORY AGENT-DEVICE
#include "CVFAMHandler.h"

int main(int argc, char** argv)
{
    {
        CVFAMHandler handler;
        (void)handler.Start(argc, argv);
    }
    return 0; // the mount helper learns of a failed start from the missing ready signal
}
